#pragma once

#include "game/registry/registry_backend.h"

namespace brindock::reg
{

// HKEY_CURRENT_USER of the Win32 registry, through the wide-character calls.
class Win32Registry : public Backend
{
public:
    std::unique_ptr<OpenKey> openKey(std::u16string_view path) override;
};

} // namespace brindock::reg
