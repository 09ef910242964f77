// Renders Brindock's windows to PNG files: main-window.png, help.png, about.png and host.png.
//
//   brindock-screenshot [--sample] <output-dir>
//
// --sample fills the main window as it looks while a game is relayed. The main window opens its real
// endpoints and reads the game's settings, so run this in a private network namespace with a scratch
// Wine prefix, as scripts/screenshot.sh does.
#include "base/app_options.h"
#include "base/error_report.h"
#include "mainwin/abtUnit.h"
#include "mainwin/hlpunit.h"
#include "mainwin/host_window.h"
#include "mainwin/lccore.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>

namespace
{

void fillSample(TForm1& form)
{
    // A still picture: no tick may blink the LEDs once they are set (a slow start, as under Wine,
    // gives the timer time to fire before the picture is taken).
    form.timer1.setEnabled(false);
    form.ipbox->setText(QStringLiteral("203.0.113.7"));
    form.wc3name->setText(QStringLiteral("Footman"));
    form.wc3path->setText(QStringLiteral("C:\\Program Files\\Warcraft III\\war3.exe"));
    form.Label15->setText(QStringLiteral("[203.0.113.7]"));
    form.bulb1->setBrushColor(brindock::NamedColor::clLime);
    form.bulb2->setBrushColor(brindock::NamedColor::clRed);
    form.bulb3->setBrushColor(brindock::NamedColor::clLime);
    form.bulb4->setBrushColor(brindock::NamedColor::clLime);
    form.gname->setText(QStringLiteral("Footmen Frenzy 5v5"));
    form.gemp->setText(QStringLiteral("2"));
    form.gmax->setText(QStringLiteral("10"));
    form.kbm->setText(QStringLiteral("152.4375"));
    form.cons->setPlainText(form.cons->toPlainText().section(QLatin1Char('\n'), 0, 0)); // the greeting alone
    form.addConsoleLine(QStringLiteral("Server Proxy connected! [203.0.113.7]"));
    form.addConsoleLine(QStringLiteral("LOCAL Proxy connected! [127.0.0.1]"));
}

bool save(QWidget& window, const QDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    if (window.grab().save(path, "PNG")) {
        QTextStream(stdout) << path << "\n";
        return true;
    }
    QTextStream(stderr) << "brindock-screenshot: cannot write " << path << "\n";
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList arguments = QApplication::arguments().mid(1);
    const bool sample = arguments.removeAll(QStringLiteral("--sample")) > 0;
    if (arguments.size() != 1) {
        QTextStream(stderr) << "usage: brindock-screenshot [--sample] <output-dir>\n";
        return 2;
    }
    const QDir dir(arguments.first());
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        QTextStream(stderr) << "brindock-screenshot: cannot create " << dir.path() << "\n";
        return 1;
    }
    brindock::ErrorReport::setStyle(brindock::ErrorReport::Style::Stderr);

    brindock::AppOptions options;
    options.winePrefix = brindock::resolveWinePrefix(QString());
    TForm1 form(options);
    THelpbox helpbox;
    TAboutBox aboutBox;
    HostWindow hostWindow(form, &form);
    if (sample)
        fillSample(form);

    bool ok = true;
    for (auto [window, name] : {std::pair<QWidget*, QString>{&form, QStringLiteral("main-window.png")},
                                {&helpbox, QStringLiteral("help.png")},
                                {&aboutBox, QStringLiteral("about.png")},
                                {&hostWindow, QStringLiteral("host.png")}}) {
        window->show();
        QApplication::processEvents();
        // No text cursor in the picture.
        if (QWidget* focus = window->focusWidget())
            focus->clearFocus();
        QApplication::processEvents();
        ok &= save(*window, dir, name);
        window->hide();
    }
    return ok ? 0 : 1;
}
