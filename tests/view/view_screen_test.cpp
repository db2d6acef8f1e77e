// The viewer's first window on a 1600 x 1000 screen at scale 2 (run with QT_SCALE_FACTOR=2 and
// the offscreen platform's screen from tests/view/small_screen.json): it must fit the screen's
// available room, before and after a song is shown with its console.

#include "view/view_window.h"

#include <QDockWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

using namespace torvin;

class ViewScreenTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir config_;

private slots:
    void initTestCase()
    {
        // The recent files go to a scratch configuration.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    }

    void firstWindowFitsTheScreen()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen != nullptr);
        // The scale is in effect: 1600 x 1000 device pixels are 800 x 500 at scale 2.
        QCOMPARE(screen->geometry().size() * screen->devicePixelRatio(), QSize(1600, 1000));
        QVERIFY2(screen->devicePixelRatio() == 2.0,
                 qPrintable(QString::number(screen->devicePixelRatio())));
        const QRect room = screen->availableGeometry();

        ViewWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto fits = [&] {
            const QSize size = window.frameGeometry().size();
            return size.width() <= room.width() && size.height() <= room.height();
        };
        QVERIFY2(fits(), qPrintable(QStringLiteral("%1x%2 on %3x%4")
                                        .arg(window.frameGeometry().width())
                                        .arg(window.frameGeometry().height())
                                        .arg(room.width())
                                        .arg(room.height())));
        // A song with its console panel does not push it beyond.
        QVERIFY2(window.openFile(QStringLiteral(TORVIN_DEMO_DIR "/DEMO.EX")),
                 qPrintable(window.lastError()));
        QTest::qWait(50);
        QVERIFY(window.consolePanel()->isVisible());
        QVERIFY2(fits(), qPrintable(QStringLiteral("%1x%2 on %3x%4 with the song")
                                        .arg(window.frameGeometry().width())
                                        .arg(window.frameGeometry().height())
                                        .arg(room.width())
                                        .arg(room.height())));
    }
};

QTEST_MAIN(ViewScreenTest)
#include "view_screen_test.moc"
