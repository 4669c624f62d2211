#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include <glib.h>

// The media server of a live test, started for it and stopped when it ends: the real LiveKit
// server where the set-up built it (LIVEKIT_SERVER), else the LiveKit-protocol test server
// (`node sfu.mjs` from the copy the build installed, LIVEKIT_TEST_SFU_DIR). What only the test
// server does on purpose (faults on demand, what it decoded, refused resumes) asks for it:
// startTestServer().
class TestSfu {
  public:
    static constexpr const char* kKey = "devkey";
    // The real server wants at least 32 characters.
    static constexpr const char* kSecret = "dunap-live-test-secret-0123456789";
    // Fixed in the test's own network namespace, where nothing else listens.
    static constexpr int kPort = 7880;
    static constexpr int kTcpPort = 7881;
    static constexpr int kFirstUdpPort = 50000;
    static constexpr int kLastUdpPort = 50199;

    static bool realServerInstalled() {
        const QString bin = qEnvironmentVariable("LIVEKIT_SERVER");
        return !bin.isEmpty() && QFileInfo(bin).isExecutable();
    }
    static bool testServerInstalled() {
        const QString dir = qEnvironmentVariable("LIVEKIT_TEST_SFU_DIR");
        return !dir.isEmpty() && QFile::exists(dir + "/.installed");
    }
    // Whether the build has either server (a checkout without Go and without shared/ beside it
    // has none).
    static bool installed() { return realServerInstalled() || testServerInstalled(); }

    // The real server where it is installed.
    bool start() { return realServerInstalled() ? startRealServer() : startTestServer(); }
    // Options only the test server takes ("--media-gate", "--force-relay", …): the test server.
    bool start(const QStringList& extra) { return startTestServer(extra); }
    bool startTestServer(const QStringList& extra = {}) {
        _real = false;
        _started = true;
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
    // On loopback with its development key, loopback candidates and a fixed range of UDP ports;
    // ready once its HTTP port answers.
    bool startRealServer() {
        _real = true;
        _started = true;
        if (!_config.isValid()) return false;
        const QString config = _config.filePath("livekit.yaml");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(
            QStringLiteral("port: %1\n"
                           "bind_addresses: [\"%8\"]\n"
                           "rtc:\n"
                           "  tcp_port: %2\n"
                           "  port_range_start: %3\n"
                           "  port_range_end: %4\n"
                           "  use_external_ip: false\n"
                           "  node_ip: %8\n"
                           "  enable_loopback_candidate: true\n"
                           // Its default STUN servers are names on the internet.
                           "  stun_servers: [\"127.0.0.1:3478\"]\n"
                           "keys:\n"
                           "  %5: %6\n"
                           "logging:\n"
                           "  level: %7\n")
                .arg(kPort)
                .arg(kTcpPort)
                .arg(kFirstUdpPort)
                .arg(kLastUdpPort)
                .arg(kKey, kSecret, qEnvironmentVariable("LIVEKIT_SERVER_LOG", "error"), _address)
                .toUtf8());
        file.close();
        _process.setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList command =
            _prefix + QStringList{qEnvironmentVariable("LIVEKIT_SERVER"), "--config", config};
        _process.start(command.first(), command.mid(1));
        if (!_process.waitForStarted(5000)) return false;
        url = QStringLiteral("ws://%1:%2").arg(_address).arg(kPort);
        QElapsedTimer t;
        t.start();
        while (_process.state() == QProcess::Running && t.elapsed() < 30000) {
            if (answers("/")) return true;
            QTest::qWait(50);
        }
        return false;
    }
    bool real() const { return _real; }
    // The real server started through `prefix` (another network namespace) on `address`.
    void runBehind(const QStringList& prefix, const QString& address) {
        _prefix = prefix;
        _address = address;
    }

    // A fresh server for each test: the server is a separate program with native WebRTC code, and
    // one test's peer connections still closing inside it must not take the next test down. A
    // server that ended by itself is said so before it is replaced.
    bool restart() { return restart(!_real); }
    // The same, on the test server or on the one start() picks.
    bool restart(bool testServer) {
        if (_started && _process.state() != QProcess::Running) {
            qWarning().noquote() << "the media server had ended:" << howItEnded()
                                 << "- starting it again";
        }
        stop();
        return testServer ? startTestServer(_extra) : start();
    }
    void stop() {
        if (_process.state() == QProcess::NotRunning) return;
        // The test server ends with its input. The real one waits for its rooms to drain, which
        // can take longer than a test should: what it still holds is the test's own, so it is
        // ended outright after a moment.
        if (_real) {
            _process.terminate();
            if (!_process.waitForFinished(2000)) {
                _process.kill();
                _process.waitForFinished(5000);
            }
            return;
        }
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
        if (_real)
            return craftToken(room, identity, kSecret, QDateTime::currentSecsSinceEpoch() + 3600);
        return get(QStringLiteral("/admin/token?room=%1&identity=%2").arg(room, identity))
            .value("token")
            .toString();
    }
    // The server's view of one participant: "sid", "identity" and "tracks" (each with "sid" and
    // "muted") from both servers; the test server adds what it decoded and negotiated.
    QJsonObject participant(const QString& room, const QString& identity) {
        if (_real)
            return roomService("GetParticipant", room, {{"room", room}, {"identity", identity}});
        return get(QStringLiteral("/admin/rooms/%1/participants/%2").arg(room, identity));
    }
    QJsonArray participants(const QString& room) {
        if (_real)
            return roomService("ListParticipants", room, {{"room", room}})
                .value("participants")
                .toArray();
        return get("/admin/rooms/" + room).value("participants").toArray();
    }
    // The server mutes (or unmutes) a published track, as a moderator would.
    void muteTrack(const QString& room, const QString& identity, const QString& sid, bool muted) {
        if (_real) {
            roomService(
                "MutePublishedTrack", room,
                {{"room", room}, {"identity", identity}, {"track_sid", sid}, {"muted", muted}});
            return;
        }
        post(QStringLiteral("/admin/rooms/%1/participants/%2/mute?track=%3&muted=%4")
                 .arg(room, identity, sid)
                 .arg(muted ? 1 : 0));
    }
    QJsonObject get(const QString& path) { return request("GET", path); }
    QJsonObject post(const QString& path) { return request("POST", path); }

    // An HS256 token as LiveKit takes it, for refusals: a wrong secret or an expiry long gone.
    static QString craftToken(const QString& room, const QString& identity,
                              const QByteArray& secret, qint64 exp) {
        return sign({{"iss", kKey},
                     {"sub", identity},
                     {"exp", exp},
                     {"nbf", 0},
                     {"video", QJsonObject{{"room", room}, {"roomJoin", true}}}},
                    secret);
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
    static QString sign(const QJsonObject& claims, const QByteArray& secret) {
        auto b64 = [](const QByteArray& b) {
            return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        const QByteArray header = b64(R"({"alg":"HS256","typ":"JWT"})");
        const QByteArray payload = b64(QJsonDocument(claims).toJson(QJsonDocument::Compact));
        const QByteArray signature = b64(QMessageAuthenticationCode::hash(
            header + "." + payload, secret, QCryptographicHash::Sha256));
        return QString::fromLatin1(header + "." + payload + "." + signature);
    }
    // The real server's room API, with an administrator's token for the room.
    QJsonObject roomService(const char* method, const QString& room, const QJsonObject& body) {
        const QString admin =
            sign({{"iss", kKey},
                  {"sub", "test-admin"},
                  {"exp", QDateTime::currentSecsSinceEpoch() + 600},
                  {"nbf", 0},
                  {"video", QJsonObject{{"room", room}, {"roomAdmin", true}, {"roomList", true}}}},
                 kSecret);
        return request("POST", QStringLiteral("/twirp/livekit.RoomService/%1").arg(method),
                       QJsonDocument(body).toJson(QJsonDocument::Compact), admin);
    }
    bool answers(const QString& path) {
        int status = 0;
        request("GET", path, {}, {}, &status);
        return status == 200;
    }
    QJsonObject request(const QByteArray& verb, const QString& path, const QByteArray& body = {},
                        const QString& bearer = {}, int* status = nullptr) {
        QString base = url;
        base.replace("ws://", "http://");
        QNetworkRequest req(QUrl(base + path));
        if (!bearer.isEmpty()) req.setRawHeader("Authorization", "Bearer " + bearer.toLatin1());
        if (!body.isEmpty()) req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(_network.sendCustomRequest(req, verb, body));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) loop.exec();
        if (status) *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return QJsonDocument::fromJson(reply->readAll()).object();
    }
    QTemporaryDir _config;
    QStringList _prefix;
    QString _address = QStringLiteral("127.0.0.1");
    bool _real = false;
    bool _started = false;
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
        if (auto gaps = _gaps.find(sid); gaps != _gaps.end()) {
            gaps->delivered += count;
            gaps->sinceHeard = hears(buffer, gaps->hz) ? 0 : gaps->sinceHeard + count;
            gaps->longest = std::max(gaps->longest, gaps->sinceHeard);
        }
    }
    // From now on, the longest stretch of sound `sid` delivers without `hz` in it, in samples:
    // how long a listener goes without it, whatever the machine's load.
    void watchGaps(const QString& sid, double hz) {
        QMutexLocker locker(&_lock);
        _gaps.insert(sid, Gaps{hz});
    }
    // Samples delivered since watchGaps(), and the longest stretch of them without the tone.
    std::pair<qint64, qint64> gaps(const QString& sid) {
        QMutexLocker locker(&_lock);
        const Gaps g = _gaps.value(sid);
        return {g.delivered, g.longest};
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
    struct Gaps {
        double hz = 0;
        qint64 delivered = 0;
        qint64 sinceHeard = 0;
        qint64 longest = 0;
    };
    QHash<QString, Gaps> _gaps;
};
