#pragma once

#include <QByteArray>
#include <vector>

namespace lanpeer
{

// A fixed exchange shaped like the start of a game: the joining client and the host take turns,
// each checking that it got exactly the bytes the other side's step sends.
struct ScriptStep {
    bool fromClient;
    QByteArray bytes;
};

const std::vector<ScriptStep>& gameScript();

} // namespace lanpeer
