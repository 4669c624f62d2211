#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QtTest>
#include <cmath>

#include <glib.h>

// The LiveKit-protocol test server, started for a test run: `node sfu.mjs` from the copy the
// build installed (LIVEKIT_TEST_SFU_DIR), stopped when the test ends.
class TestSfu {
  public:
    static constexpr const char* kKey = "devkey";
    static constexpr const char* kSecret = "dunap-test-secret";

    // Whether the build installed the server (a checkout without shared/ beside it has none).
    static bool installed() {
        const QString dir = qEnvironmentVariable("LIVEKIT_TEST_SFU_DIR");
        return !dir.isEmpty() && QFile::exists(dir + "/.installed");
    }

    bool start(const QStringList& extra = {}) {
        _extra = extra;
        const QString dir = qEnvironmentVariable("LIVEKIT_TEST_SFU_DIR");
        _process.setWorkingDirectory(dir);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.setReadChannel(QProcess::StandardOutput);
        _process.start("node", QStringList{"sfu.mjs", "0", "--api-key", kKey, "--api-secret",
                                           kSecret, "--exit-on-stdin-close", "--log-level",
                                           qEnvironmentVariable("LIVEKIT_TEST_SFU_LOG", "warn")} +
                                   extra);
        if (!_process.waitForStarted(5000)) return false;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains('\n') && t.elapsed() < 15000) {
            _process.waitForReadyRead(200);
            out += _process.readAllStandardOutput();
        }
        const int at = out.indexOf("READY ");
        if (at < 0) return false;
        url = QString::fromUtf8(out.mid(at + 6).trimmed());
        return true;
    }
    // A fresh server for each test: the server is a separate program with native WebRTC code, and
    // one test's peer connections still closing inside it must not take the next test down. A
    // server that ended by itself is said so before it is replaced.
    bool restart() {
        if (_process.state() != QProcess::Running) {
            qWarning().noquote() << "the test server had ended:" << howItEnded()
                                 << "- starting it again";
        }
        stop();
        return start(_extra);
    }
    void stop() {
        if (_process.state() == QProcess::NotRunning) return;
        _process.closeWriteChannel();
        if (!_process.waitForFinished(5000)) {
            qWarning("the test server did not stop within 5 s: killed");
            _process.kill();
            _process.waitForFinished(2000);
        } else if (_process.exitStatus() != QProcess::NormalExit || _process.exitCode() != 0) {
            qWarning().noquote() << "the test server stopped badly:" << howItEnded();
        }
    }
    QString howItEnded() const {
        return _process.exitStatus() == QProcess::CrashExit
                   ? QStringLiteral("crashed")
                   : QStringLiteral("exit code %1").arg(_process.exitCode());
    }
    bool running() const { return _process.state() == QProcess::Running; }
    ~TestSfu() { stop(); }

    QString token(const QString& room, const QString& identity) {
        return get(QStringLiteral("/admin/token?room=%1&identity=%2").arg(room, identity))
            .value("token")
            .toString();
    }
    QJsonObject participant(const QString& room, const QString& identity) {
        return get(QStringLiteral("/admin/rooms/%1/participants/%2").arg(room, identity));
    }
    QJsonObject get(const QString& path) { return request("GET", path); }
    QJsonObject post(const QString& path) { return request("POST", path); }

    // An HS256 token as LiveKit takes it, for refusals: a wrong secret or an expiry long gone.
    static QString craftToken(const QString& room, const QString& identity,
                              const QByteArray& secret, qint64 exp) {
        auto b64 = [](const QByteArray& b) {
            return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        const QByteArray header = b64(R"({"alg":"HS256","typ":"JWT"})");
        const QJsonObject claims{{"iss", kKey},
                                 {"sub", identity},
                                 {"exp", exp},
                                 {"nbf", 0},
                                 {"video", QJsonObject{{"room", room}, {"roomJoin", true}}}};
        const QByteArray payload = b64(QJsonDocument(claims).toJson(QJsonDocument::Compact));
        const QByteArray signature = b64(QMessageAuthenticationCode::hash(
            header + "." + payload, secret, QCryptographicHash::Sha256));
        return QString::fromLatin1(header + "." + payload + "." + signature);
    }

    // Threads of media pipelines: webrtcbin's own ("webrtc:pc", "webrtc:ice") and the streaming
    // threads GStreamer names element:pad while they run. None is left once every room is gone.
    // A finished streaming thread goes back to GLib's pool with its name and idles there for
    // 15 s before it ends: those are ended first, so only threads still in use are counted.
    static int mediaPipelineThreads() {
        g_thread_pool_stop_unused_threads();
        int count = 0;
        const QStringList tasks =
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& task : tasks) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().contains(':')) ++count;
        }
        return count;
    }

    QString url;

  private:
    QJsonObject request(const QByteArray& verb, const QString& path) {
        QString base = url;
        base.replace("ws://", "http://");
        QNetworkRequest req(QUrl(base + path));
        std::unique_ptr<QNetworkReply> reply(_network.sendCustomRequest(req, verb));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) loop.exec();
        return QJsonDocument::fromJson(reply->readAll()).object();
    }
    QProcess _process;
    QStringList _extra;
    QNetworkAccessManager _network;
};

// The decoded sound of remote tracks, fed from GStreamer's threads: the last half second per
// track, read as frequency and level.
class ToneMeter {
  public:
    static constexpr int kRate = 48000;
    void feed(const QString& sid, const qint16* samples, int count) {
        QMutexLocker locker(&_lock);
        auto& buffer = _samples[sid];
        buffer.append(QList<qint16>(samples, samples + count));
        if (buffer.size() > kRate / 2) buffer.remove(0, buffer.size() - kRate / 2);
        _total[sid] += count;
        if (auto watch = _watches.find(sid); watch != _watches.end() && watch->heardAfter < 0) {
            watch->delivered += count;
            if (hears(buffer, watch->hz)) watch->heardAfter = watch->delivered;
        }
    }
    // The test's judgement of a steady tone in a window. Zero crossings miscount a little where
    // a late packet was concealed, so the frequency is judged within 3 %; the energy share is
    // what tells one tone from another.
    static bool hears(const QList<qint16>& w, double hz) {
        return std::abs(frequencyOf(w) - hz) < std::max(10.0, hz * 0.03) && rmsOf(w) > 1500 &&
               energyShareOf(w, hz) > 0.7;
    }
    // From now on, how much sound `sid` delivers before `hz` is heard in it, judged on each
    // buffer as it arrives: a measure of what a listener gets, whatever the machine's load.
    void listenFor(const QString& sid, double hz) {
        QMutexLocker locker(&_lock);
        _samples.remove(sid);
        _watches.insert(sid, Watch{hz});
    }
    // Samples delivered since listenFor() until the tone was heard, -1 while it is not; and
    // how many have come so far.
    qint64 heardAfter(const QString& sid) {
        QMutexLocker locker(&_lock);
        return _watches.value(sid).heardAfter;
    }
    qint64 deliveredSince(const QString& sid) {
        QMutexLocker locker(&_lock);
        return _watches.value(sid).delivered;
    }
    void clear(const QString& sid) {
        QMutexLocker locker(&_lock);
        _samples.remove(sid);
    }
    qint64 total(const QString& sid) {
        QMutexLocker locker(&_lock);
        return _total.value(sid);
    }
    QList<qint16> window(const QString& sid) {
        QMutexLocker locker(&_lock);
        return _samples.value(sid);
    }
    double rms(const QString& sid) { return rmsOf(window(sid)); }
    double frequency(const QString& sid) { return frequencyOf(window(sid)); }
    double energyShareAt(const QString& sid, double hz) { return energyShareOf(window(sid), hz); }

  private:
    static double rmsOf(const QList<qint16>& w) {
        if (w.size() < kRate / 4) return -1;
        double sum = 0;
        for (qint16 s : w) sum += double(s) * s;
        return std::sqrt(sum / w.size());
    }
    // Frequency by zero crossings over the window.
    static double frequencyOf(const QList<qint16>& w) {
        if (w.size() < kRate / 4) return 0;
        int crossings = 0;
        for (int i = 1; i < w.size(); ++i) crossings += (w[i - 1] < 0) != (w[i] < 0);
        return crossings / 2.0 / (double(w.size()) / kRate);
    }
    // Share of the energy at `hz` (Goertzel) against the whole.
    static double energyShareOf(const QList<qint16>& w, double hz) {
        if (w.isEmpty()) return 0;
        const double k = 2 * std::cos(2 * M_PI * hz / kRate);
        double s1 = 0, s2 = 0, total = 0;
        for (qint16 v : w) {
            const double s = v + k * s1 - s2;
            s2 = s1;
            s1 = s;
            total += double(v) * v;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        return total > 0 ? 2 * power / (w.size() * total) : 0;
    }

    struct Watch {
        double hz = 0;
        qint64 delivered = 0;
        qint64 heardAfter = -1;
    };
    QMutex _lock;
    QHash<QString, QList<qint16>> _samples;
    QHash<QString, qint64> _total;
    QHash<QString, Watch> _watches;
};
