// The program entry: start-up, the three windows, the loop, and an orderly end.
#include "app/headless.h"
#include "app/headless_platform.h"
#include "app/orderly_end.h"
#include "app/program_arguments.h"
#include "app/qt_warnings.h"
#include "base/app_options.h"
#include "base/dispatch.h"
#include "base/error_report.h"
#include "base/std_streams.h"
#include "mainwin/abtUnit.h"
#include "mainwin/error_boxes.h"
#include "mainwin/hlpunit.h"
#include "mainwin/host_window.h"
#include "mainwin/lccore.h"
#include "sockets/socket_library.h"

#include <QApplication>
#include <memory>

using brindock::StdStream;
using brindock::writeStd;

int main(int argc, char** argv)
{
    brindock::fillClosedStdStreams();
    brindock::AppOptions options;
    const auto error = brindock::parseAppOptions(brindock::programArguments(argc, argv), options);
    const QString program = brindock::programName(argc, argv);
    // Everything but the window talks to the console it was started from.
    if (error || options.showHelp || options.showVersion || options.headless)
        brindock::attachStdStreamsToParentConsole();
    if (error) {
        writeStd(StdStream::Err,
                 QStringLiteral("%1: %2\n\n%3").arg(program, *error, brindock::appUsage(program)));
        return 2;
    }
    if (options.showHelp) {
        writeStd(StdStream::Out, brindock::appUsage(program));
        return 0;
    }
    if (options.showVersion) {
        writeStd(StdStream::Out, brindock::appVersionText());
        return 0;
    }
    if (options.headless)
        brindock::prepareHeadlessPlatform();

    brindock::dropNeedlessQtWarnings();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindock"));
    QApplication::setApplicationVersion(QLatin1String(BRINDOCK_VERSION));
    // From here on a stream that takes nothing (a paused terminal, a pipe nobody reads) stops nothing.
    const brindock::StdStreamsWithoutBlocking streams;
    brindock::installErrorBoxes();
    brindock::ErrorReport::setStyle(options.headless ? brindock::ErrorReport::Style::Stderr
                                                     : brindock::ErrorReport::Style::Dialog);
    // Before any window: without the socket library there is nothing to run. The application comes
    // first only so that the failure can be shown as every other error is.
    if (!brindock::startSocketLibrary()) {
        brindock::ErrorReport::setLoopEnded(true); // no loop will run: the report waits for the player
        brindock::ErrorReport::show(QStringLiteral("WSAStartup"));
        return 1;
    }
    brindock::OrderlyEnd orderlyEnd;

    int status = 0;
    {
        TForm1 form(options);
        TAboutBox aboutBox;
        THelpbox helpbox;
        form.setDialogs(&helpbox, &aboutBox);
        std::unique_ptr<HostWindow> hostWindow;
        if (!options.headless) {
            hostWindow = std::make_unique<HostWindow>(form, &form); // a window of the main one
            form.setHostWindow(hostWindow.get());
        }
        QObject::connect(&form, &TForm1::exitRequested, &app, &QApplication::quit, Qt::QueuedConnection);
        QObject::connect(&orderlyEnd, &brindock::OrderlyEnd::endRequested, &form,
                         [&form] { brindock::dispatch([&form] { form.Button2Click(); }); });
        // The process is gone once this returns: the end handler runs now, and again, to no harm,
        // should the process live on.
        QObject::connect(&orderlyEnd, &brindock::OrderlyEnd::endingNow, &form,
                         [&form] { brindock::dispatch([&form] { form.FormDestroy(); }); });
        if (options.server)
            form.ipbox->setText(*options.server);
        std::unique_ptr<brindock::HeadlessConsole> console;
        if (options.headless)
            console = std::make_unique<brindock::HeadlessConsole>(form);
        else
            form.show();
        if (options.host)
            brindock::dispatch([&form] { form.Button7Click(); });
        status = QApplication::exec();
        brindock::ErrorReport::setLoopEnded(true);
    } // the windows go here; the main window's end handler runs as it goes
    orderlyEnd.endHandled();

    if (!brindock::cleanUpSocketLibrary())
        brindock::ErrorReport::show(QStringLiteral("WSACleanup"));
    return status;
}
