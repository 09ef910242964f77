// The screenshot tool renders the three windows to PNG files with no display.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs the screenshot tool as a separate process, once without options and once with --sample, and
// checks the PNG files it leaves in a temporary directory. QtTest calls the data method first, and
// its one column tells the test whether to pass the flag. A run passes when the tool ends normally
// with code 0 and its four pictures load at their exact sizes with enough colours in them.
class TestScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void rendersThreeWindows_data();
    void rendersThreeWindows();
};

void TestScreenshot::rendersThreeWindows_data()
{
    QTest::addColumn<bool>("sample");
    QTest::newRow("as started") << false;
    QTest::newRow("sample game") << true;
}

void TestScreenshot::rendersThreeWindows()
{
    QFETCH(bool, sample);
    const QByteArray buildDir = qgetenv("BRINDOCK_BUILD_DIR");
    if (buildDir.isEmpty())
        QSKIP("BRINDOCK_BUILD_DIR is not set");
    QTemporaryDir out, prefix;
    QVERIFY(out.isValid() && prefix.isValid());

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // An empty temporary Wine prefix replaces one inherited from the environment.
    env.insert(QStringLiteral("WINEPREFIX"), prefix.path());
    tool.setProcessEnvironment(env);
    // Error output joins standard output, so the failure message and the "already in use" check
    // below see both.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments;
    if (sample)
        arguments << QStringLiteral("--sample");
    arguments << out.path();
    tool.start(QString::fromLocal8Bit(buildDir) + QStringLiteral("/tools/screenshot/brindock-screenshot"),
               arguments);
    QVERIFY(tool.waitForFinished(60000));
    const QByteArray output = tool.readAll();
    QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0, output.constData());

    const struct {
        const char* file;
        QSize size;
    } shots[] = {{"main-window.png", {399, 461}},
                 {"help.png", {298, 144}},
                 {"about.png", {298, 273}},
                 {"host.png", {298, 294}}};
    for (const auto& shot : shots) {
        const QImage image(QDir(out.path()).filePath(QLatin1String(shot.file)));
        QVERIFY2(!image.isNull(), shot.file);
        QCOMPARE(image.size(), shot.size);
        // A drawn window, not an empty one: many colours.
        QSet<QRgb> seen;
        // Every third pixel each way is enough: 399 by 461 gives 133 by 154 samples, 20482 in all.
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                seen.insert(image.pixel(x, y));
        QVERIFY2(seen.size() > 20, shot.file);
    }
    // It ran as the program does, with its endpoints open.
    QVERIFY2(!output.contains("already in use"), output.constData());
}

QTEST_MAIN(TestScreenshot)
#include "test_screenshot.moc"
