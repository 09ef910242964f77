#include "base/std_streams.h"

#include <QByteArray>
#include <cstdio>

namespace brindock
{

void writeStd(StdStream stream, const QString& text)
{
    FILE* file = stream == StdStream::Out ? stdout : stderr;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    std::fflush(file);
}

void attachStdStreamsToParentConsole() {}

} // namespace brindock
