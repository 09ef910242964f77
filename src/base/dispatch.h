#pragma once

#include "base/error.h"
#include "base/error_report.h"

#include <QObject>
#include <exception>
#include <type_traits>
#include <utility>

namespace brindock
{

// Runs one event handler. An error that escapes it ends the handler there and becomes the
// standard error report; it never reaches Qt's event loop.
template <typename Handler> void dispatch(Handler&& handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (const Error& e) {
        ErrorReport::show(e.message());
    } catch (const std::exception& e) {
        ErrorReport::show(QString::fromUtf8(e.what()));
    } catch (...) {
        ErrorReport::show(QStringLiteral("Unknown error"));
    }
}

// Calls the handler with the signal's arguments, or with none when it takes none.
template <typename Handler, typename... Args> void callHandler(const Handler& handler, const Args&... args)
{
    if constexpr (std::is_invocable_v<const Handler&, const Args&...>)
        handler(args...);
    else
        handler();
}

// Binds a signal to a handler through dispatch(): every event binding of the program goes through
// here. The handler takes the signal's arguments, or none of them.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection bind(const Sender* sender, Signal signal, const QObject* context, Handler handler)
{
    return QObject::connect(sender, signal, context, [handler](const auto&... args) {
        dispatch([&] { callHandler(handler, args...); });
    });
}

} // namespace brindock
