#pragma once

#include "base/dispatch.h"

#include <QObject>
#include <QTimer>
#include <utility>

namespace brindock::host
{

// Runs fn on the next pass of the loop, through the dispatcher, unless context is gone by then: a
// callback that a caller must not see before its own call has returned.
template <typename Fn> void callLater(QObject* context, Fn fn)
{
    QTimer::singleShot(0, context, [fn = std::move(fn)]() mutable { brindock::dispatch(fn); });
}

} // namespace brindock::host
