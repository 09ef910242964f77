// The program entry: start-up, the three windows, the loop, and an orderly end.
#include "app/app_options.h"
#include "app/dispatch.h"
#include "app/error_report.h"
#include "app/headless.h"
#include "app/termination_signals.h"
#include "mainwin/abtUnit.h"
#include "mainwin/hlpunit.h"
#include "mainwin/lccore.h"

#include <QApplication>
#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <winsock2.h>
#endif

namespace {
void printTo(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    AppOptions options;
    if (const auto error = parseAppOptions(arguments, options)) {
        printTo(stderr, QStringLiteral("brindock: %1\n\n%2").arg(*error, appUsage()));
        return 2;
    }
    if (options.showHelp) {
        printTo(stdout, appUsage());
        return 0;
    }
    if (options.showVersion) {
        printTo(stdout, QStringLiteral("Brindock %1\n").arg(QLatin1String(BRINDOCK_VERSION)));
        return 0;
    }
    if (options.headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // With no window there is nothing glib's loop is needed for, and Qt's own is a little faster.
        if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
            qputenv("QT_NO_GLIB", "1");
    }

#ifdef Q_OS_WIN
    WSADATA wsaData;
    if (WSAStartup(0x0101, &wsaData) != 0) {
        printTo(stderr, QStringLiteral("Brindock: WSAStartup\n"));
        return 1;
    }
#endif

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brindock"));
    QApplication::setApplicationVersion(QLatin1String(BRINDOCK_VERSION));
    brindock::ErrorReport::setStyle(options.headless ? brindock::ErrorReport::Style::Stderr
                                                     : brindock::ErrorReport::Style::Dialog);
    TerminationSignals terminationSignals;

    int status = 0;
    {
        TForm1 form(options);
        TAboutBox aboutBox;
        THelpbox helpbox;
        form.setDialogs(&helpbox, &aboutBox);
        QObject::connect(&form, &TForm1::exitRequested, &app, &QApplication::quit, Qt::QueuedConnection);
        QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &form,
                         [&form] { brindock::dispatch([&form] { form.Button2Click(); }); });
        if (options.server)
            form.ipbox->setText(*options.server);
        std::unique_ptr<HeadlessConsole> console;
        if (options.headless)
            console = std::make_unique<HeadlessConsole>(form);
        else
            form.show();
        status = QApplication::exec();
        brindock::ErrorReport::setLoopEnded(true);
    } // the windows go here; the main window's end handler runs as it goes

#ifdef Q_OS_WIN
    if (WSACleanup() != 0)
        brindock::ErrorReport::show(QStringLiteral("WSACleanup"));
#endif
    return status;
}
