#pragma once

#include <QLibrary>
#include <QTest>

// Whether this Windows test program runs under Wine, whose sockets differ from Windows' in a few
// ways the tests meet: a socket bound to 127.0.0.2 acts as bound to 127.0.0.1, and a bind to an
// address the machine does not have succeeds. Wine's ntdll has wine_get_version; Windows' has not,
// and elsewhere there is no ntdll.
inline bool runningUnderWine()
{
#ifdef _WIN32
    static const bool underWine = QLibrary::resolve(QStringLiteral("ntdll"), "wine_get_version") != nullptr;
    return underWine;
#else
    return false;
#endif
}

// Skips the rest of a test function (or data row) under Wine, with the reason in the log.
#define SKIP_UNDER_WINE(reason)                                                                              \
    do {                                                                                                     \
        if (runningUnderWine())                                                                              \
            QSKIP("under Wine: " reason);                                                                    \
    } while (false)
