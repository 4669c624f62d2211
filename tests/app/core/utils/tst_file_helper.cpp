/*
 * Checks how FileHelper sorts a file into image, video and audio from its name and MIME type, and
 * how formatBytes prints a size. The kind rows show that either source can make a file a kind. One
 * source is the extension after the last dot, matched case-insensitively. The other is a MIME type
 * that starts with the kind, in any case. The three checks are independent, so one file can be
 * both image and audio. The size rows trace the step from one unit to the next at each power of
 * 1024.
 */
#include <QtTest>

#include "core/utils/file_helper.h"
#include "support/test_environment.h"

class TestFileHelper : public QObject {
    Q_OBJECT
  private slots:
    void kinds_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("audio");
        QTest::newRow("photo.JPG, no MIME") << "photo.JPG"
                                            << "" << true << false << false;
        QTest::newRow("report.pdf as IMAGE/PNG") << "report.pdf"
                                                 << "IMAGE/PNG" << true << false << false;
        // A name with no dot counts whole as its extension, so a plain "jpg" is an image. A
        // trailing dot instead leaves an empty extension, which matches nothing.
        QTest::newRow("name jpg without a dot") << "jpg"
                                                << "" << true << false << false;
        // octet-stream names no kind, so the weba extension alone makes this audio.
        QTest::newRow("voice.weba as octet-stream")
            << "voice.weba"
            << "application/octet-stream" << false << false << true;
        QTest::newRow("last dot decides") << "clip.mp3.mkv"
                                          << "" << false << true << false;
        QTest::newRow("video MIME") << "x.bin"
                                    << "Video/MP4" << false << true << false;
        QTest::newRow("audio MIME, image name") << "cover.png"
                                                << "audio/mpeg" << true << false << true;
        QTest::newRow("svg") << "logo.svg"
                             << "" << true << false << false;
        QTest::newRow("opus") << "a.OPUS"
                              << "" << false << false << true;
        QTest::newRow("mov") << "a.mov"
                             << "" << false << true << false;
        QTest::newRow("trailing dot") << "photo."
                                      << "" << false << false << false;
        QTest::newRow("unknown") << "notes.txt"
                                 << "text/plain" << false << false << false;
        // The MIME type must begin with the kind; having image/ later in the string is not enough.
        QTest::newRow("MIME prefix must lead") << "a"
                                               << "x-image/png" << false << false << false;
        QTest::newRow("empty") << ""
                               << "" << false << false << false;
    }

    void kinds() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(bool, image);
        QFETCH(bool, video);
        QFETCH(bool, audio);
        QCOMPARE(FileHelper::isImage(name, mime), image);
        QCOMPARE(FileHelper::isVideo(name, mime), video);
        QCOMPARE(FileHelper::isAudio(name, mime), audio);
    }

    void formatBytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        constexpr qint64 k = 1024;
        QTest::newRow("0") << qint64(0) << "0 B";
        // Zero and negative sizes print as a bare "0 B" with no decimal, unlike the positive rows.
        QTest::newRow("-5") << qint64(-5) << "0 B";
        QTest::newRow("1") << qint64(1) << "1.0 B";
        QTest::newRow("512") << qint64(512) << "512.0 B";
        QTest::newRow("1023") << qint64(1023) << "1023.0 B";
        QTest::newRow("1024") << k << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        // 1048575 bytes divided by 1024 is 1023.999, which rounds to 1024.0 with one decimal. The
        // unit still reads KB, because it follows the unrounded value.
        QTest::newRow("1024^2 - 1") << k * k - 1 << "1024.0 KB";
        QTest::newRow("1024^2") << k * k << "1.0 MB";
        QTest::newRow("5 * 1024^3") << 5 * k * k * k << "5.0 GB";
        QTest::newRow("1024^4") << k * k * k * k << "1.0 TB";
        // Past the table the unit stays TB.
        QTest::newRow("1024^5") << k * k * k * k * k << "1024.0 TB";
        // 2^63 - 1 bytes is just under 2^23 TB, since 2^63 / 2^40 = 2^23, and it rounds up to
        // 8388608.0.
        QTest::newRow("int64 max") << std::numeric_limits<qint64>::max() << "8388608.0 TB";
    }

    void formatBytes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(FileHelper::formatBytes(bytes), text);
    }
};

DUNAP_TEST_MAIN(TestFileHelper)
#include "tst_file_helper.moc"
