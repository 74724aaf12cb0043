// Receive passes over friends whose presence files a loopback nginx serves, over HTTP and over
// HTTPS (a certificate made for the run, trusted through the program's trust seam), for 50 and
// 500 friends. In the same run and against the same server it times:
//   - the program: its main window's receive pass, the first one and the next ones, and the
//     same pass without the window (the friends list, the pass and the Network alone);
//   - an in-process libcurl multi handle keeping 16 transfers in flight, its connections and
//     TLS sessions kept between passes (the reference);
//   - 16 threads sharing one libcurl share handle (connections, TLS sessions, names), each
//     fetching with its own easy handle: the other way the program could reuse connections;
//   - one `curl` command-line process fetching the files one after another with keep-alive.
// Each round makes every contender anew: a first pass of each (new connections, the multi handle
// and easy handles made in it, as the program makes its own), then next passes with the
// contenders of a group taking turns in changing order, so that the machine's changing load
// falls on all of them alike. The program without window is timed beside the multi, the program
// with its window beside a multi of its own (the window's timers and paints run on the event
// loop that the other turns too), the share handle alone. It prints the best and the median of
// each, with this process's processor time over the same span (steadier than the time on a busy
// machine); the server's access log gives the TCP connections opened and the TLS handshakes (and
// how many of them resumed a session). It also counts the program's threads during a pass and
// once it is idle again, and times the paint of the list after a pass.
//
// Needs nginx (tools/bench.sh installs it) and openssl; prints why it cannot run otherwise.
#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "presence/SiteRefresh.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <time.h>
#include <vector>

namespace {

constexpr int InFlight = 16;
int Rounds = 10; // BENCH_ROUNDS sets it
int NextPasses = 20; // after the first, in each round (BENCH_NEXT sets it)
constexpr const char *Accept = "Accept: text/html, */*";

// Connections the server saw open, and requests it answered, since the last look.
struct Seen {
    int requests = 0;
    int connections = 0; // over HTTPS each one is a TLS handshake
    int resumed = 0;     // handshakes that resumed an earlier TLS session
};

class Nginx
{
public:
    bool start(int friends)
    {
        const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (nginx.isEmpty() || openssl.isEmpty()) {
            Why = QStringLiteral("needs nginx and openssl (tools/bench.sh installs them)");
            return false;
        }
        QDir dir(Dir.path());
        dir.mkpath(QStringLiteral("www"));
        dir.mkpath(QStringLiteral("tmp"));
        QProcess cert;
        cert.setWorkingDirectory(Dir.path());
        cert.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                             QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                             QStringLiteral("key.pem"), QStringLiteral("-out"), QStringLiteral("cert.pem"),
                             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                             QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (!cert.waitForFinished(60000) || cert.exitCode() != 0) {
            Why = QStringLiteral("openssl could not make a certificate");
            return false;
        }
        for (int i = 0; i < friends; ++i) {
            TestSupport::writeFile(dir.filePath(QStringLiteral("www/f%1.txt").arg(i)),
                                   QStringLiteral("Ip: 192.0.2.%1:11676 NickName: friend%2::\r\n")
                                       .arg(i % 250).arg(i).toLatin1());
        }
        HttpPort = TestSupport::closedPort();
        HttpsPort = TestSupport::closedPort();
        const QString p = Dir.path();
        const QString conf = QStringLiteral(
            "worker_processes 1;\n"
            "pid %1/nginx.pid;\n"
            "error_log %1/error.log;\n"
            "%4"
            "events { worker_connections 4096; }\n"
            "http {\n"
            "  log_format counted '$connection $ssl_session_reused';\n"
            "  access_log %1/access.log counted;\n"
            "  client_body_temp_path %1/tmp; proxy_temp_path %1/tmp; fastcgi_temp_path %1/tmp;\n"
            "  uwsgi_temp_path %1/tmp; scgi_temp_path %1/tmp;\n"
            "  keepalive_timeout 75s; keepalive_requests 100000;\n"
            "  default_type text/plain;\n"
            "  server { listen 127.0.0.1:%2; root %1/www; }\n"
            "  server { listen 127.0.0.1:%3 ssl; root %1/www;\n"
            "           ssl_certificate %1/cert.pem; ssl_certificate_key %1/key.pem;\n"
            "           ssl_session_cache shared:tls:1m; }\n"
            "}\n")
            .arg(p).arg(HttpPort).arg(HttpsPort)
            .arg(::geteuid() == 0 ? QStringLiteral("user root;\n") : QString());
        TestSupport::writeFile(dir.filePath(QStringLiteral("nginx.conf")), conf.toLatin1());
        Server.start(nginx, {QStringLiteral("-p"), p, QStringLiteral("-e"), p + QStringLiteral("/error.log"),
                             QStringLiteral("-c"), p + QStringLiteral("/nginx.conf"), QStringLiteral("-g"),
                             QStringLiteral("daemon off;")});
        if (!Server.waitForStarted(10000)) {
            Why = QStringLiteral("nginx did not start");
            return false;
        }
        // Up once it answers.
        for (int i = 0; i < 200; ++i) {
            if (fetchOnce(url(false, 0)) && fetchOnce(url(true, 0)))
                break;
            QThread::msleep(25);
        }
        look(2);
        return fetchOnce(url(false, 0)) || (Why = QStringLiteral("nginx does not answer"), false);
    }

    ~Nginx() { stop(); }

    void stop()
    {
        if (Server.state() != QProcess::NotRunning) {
            Server.terminate();
            if (!Server.waitForFinished(5000))
                Server.kill();
            Server.waitForFinished(5000);
        }
    }

    QString why() const { return Why; }
    QString certificate() const { return QDir(Dir.path()).filePath(QStringLiteral("cert.pem")); }

    std::string url(bool tls, int i) const
    {
        return QStringLiteral("%1://127.0.0.1:%2/f%3.txt")
            .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(tls ? HttpsPort : HttpPort)
            .arg(i)
            .toStdString();
    }

    // What the server logged since the last look, once at least `requests` lines are there (the
    // log line is written just after the reply).
    Seen look(int requests)
    {
        Seen seen;
        QFile log(QDir(Dir.path()).filePath(QStringLiteral("access.log")));
        for (int wait = 0; wait < 100; ++wait) {
            if (log.open(QIODevice::ReadOnly)) {
                log.seek(Offset);
                const QByteArray text = log.readAll();
                log.close();
                if (text.count('\n') >= requests || wait == 99) {
                    const qsizetype end = text.lastIndexOf('\n') + 1;
                    Offset += end;
                    for (const QByteArray &line : text.left(end).split('\n')) {
                        const QList<QByteArray> fields = line.split(' ');
                        if (fields.size() < 2)
                            continue;
                        ++seen.requests;
                        if (Connections.insert(fields[0].toLongLong()).second) {
                            ++seen.connections;
                            if (fields[1] == "r")
                                ++seen.resumed;
                        }
                    }
                    return seen;
                }
            }
            QThread::msleep(10);
        }
        return seen;
    }

private:
    bool fetchOnce(const std::string &u) const
    {
        CURL *curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, u.c_str());
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 1000L);
        const bool ok = curl_easy_perform(curl) == CURLE_OK;
        curl_easy_cleanup(curl);
        return ok;
    }

    QTemporaryDir Dir;
    QProcess Server;
    QString Why;
    int HttpPort = 0;
    int HttpsPort = 0;
    qint64 Offset = 0;
    std::set<long long> Connections;
};

// Processor time this process has used (all its threads), in milliseconds.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A pass's time, and this process's processor time (all its threads) over the same span.
struct PassTime {
    double ms = 0;
    double cpuMs = 0;
};

class Span
{
public:
    void start()
    {
        CpuStart = cpuMs();
        Clock.start();
    }
    PassTime stop() const
    {
        const double ms = Clock.nsecsElapsed() / 1e6;
        return {ms, cpuMs() - CpuStart};
    }

private:
    QElapsedTimer Clock;
    double CpuStart = 0;
};

// One way of fetching every friend once; kept between passes, so a pass after the first may use
// what the first left (connections, sessions).
class Contender
{
public:
    virtual ~Contender() = default;
    // A pass over `urls`; `fetched` is set to the friends whose file came whole.
    virtual PassTime pass(const std::vector<std::string> &urls, int &fetched) = 0;
};

size_t collect(char *data, size_t size, size_t count, void *body)
{
    static_cast<std::string *>(body)->append(data, size * count);
    return size * count;
}

// The request as the program sends it, for the reference contenders.
void sameRequest(CURL *curl, const std::string &certificate, curl_slist *headers)
{
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, HttpClient::UserAgent);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, certificate.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
}

// Counts the paints a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// This process's threads now: all of them, those of the program's pool for blocking transfers
// (Network names them), and how many bear each name.
struct ThreadCount {
    int all = 0;
    int pool = 0;
    QMap<QByteArray, int> names;
    static ThreadCount now()
    {
        ThreadCount count;
        count.names = TestSupport::threadNames();
        for (const int n : count.names)
            count.all += n;
        count.pool = count.names.value(Network::PoolThreadName);
        return count;
    }
    void atLeast(const ThreadCount &other)
    {
        if (other.all > all)
            *this = other;
        pool = std::max(pool, other.pool);
    }
    QString namesText() const
    {
        QStringList parts;
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            parts << QStringLiteral("%1 \"%2\"").arg(it.value()).arg(QString::fromUtf8(it.key()));
        return parts.join(QStringLiteral(", "));
    }
};

class ProgramPass : public Contender
{
public:
    explicit ProgramPass(const std::vector<std::string> &urls)
    {
        QByteArray list;
        for (const std::string &u : urls)
            list += QByteArray::fromStdString(u) + "\r\n";
        TestSupport::writeFile(Ws.path(QStringLiteral("work/SitesList.txt")), list);
        Window = std::make_unique<TFormMestrel>(Ws.config());
        Window->show();
        // The start-up (the address services, all closed here) ends before the first pass, and
        // the receive timer is stopped so that only the passes below fetch.
        if (!QTest::qWaitFor([this]() { return Window->activated(); }, 20000))
            std::printf("the window did not finish starting\n");
        Window->TimerReceiver.stop();
        Window->ListViewSites->viewport()->installEventFilter(&Paints);
    }

    PassTime pass(const std::vector<std::string> &urls, int &fetched) override
    {
        HttpResult unknown;
        unknown.ok = true;
        unknown.status = 200;
        unknown.body = "Ip: ? NickName: ?::";
        for (int i = 0; i < Window->Sites.size(); ++i)
            Window->Sites.applyAdded(Window->Sites.at(i).id, unknown);
        // The list shows the rows so emptied before the pass begins: their paint is this
        // benchmark's doing, not the pass's.
        const int paintsBefore = Paints.paints;
        if (!QTest::qWaitFor([&]() { return Paints.paints > paintsBefore; }, 1000))
            std::printf("the emptied list was not painted before the pass\n");
        // The program checks no host (see TestSupport::HostsUnchecked).
        const TestSupport::HostsUnchecked unchecked;
        QTimer sample;
        sample.setInterval(2);
        QObject::connect(&sample, &QTimer::timeout, [this]() { MostThreads.atLeast(ThreadCount::now()); });
        if (SampleThreads)
            sample.start();
        Span span;
        const int paintsAtStart = Paints.paints;
        if (SampleThreads)
            MostThreads.atLeast(ThreadCount::now());
        span.start();
        QEventLoop loop;
        QObject::connect(&Window->Refresh, &SiteRefresh::finished, &loop, &QEventLoop::quit);
        Window->Receiver();
        if (Window->receiving())
            loop.exec();
        const PassTime time = span.stop();
        if (SampleThreads)
            MostThreads.atLeast(ThreadCount::now());
        LastPaints = Paints.paints - paintsAtStart;
        // The rows written since the list's last paint in the pass are painted once more after
        // it ends; that is timed apart, and done here so that it falls in no other's pass.
        const int paintsAtEnd = Paints.paints;
        QElapsedTimer after;
        after.start();
        if (QTest::qWaitFor([&]() { return Paints.paints > paintsAtEnd; }, 50))
            PaintsAfterMs.push_back(after.nsecsElapsed() / 1e6);
        fetched = 0;
        for (int i = 0; i < Window->Sites.size() && i < int(urls.size()); ++i)
            fetched += Window->Sites.at(i).nickname == "friend" + std::to_string(i) ? 1 : 0;
        return time;
    }

    // How long the paint after each pass took, in ms.
    const std::vector<double> &paintsAfterMs() const { return PaintsAfterMs; }

    ThreadCount mostThreads() const { return MostThreads; }
    // How many times the list was painted in the last pass.
    int lastPaints() const { return LastPaints; }
    // Counts the threads every 2 ms during the passes (a small cost of its own).
    void sampleThreads(bool on) { SampleThreads = on; }

private:
    ThreadCount MostThreads;
    bool SampleThreads = false;
    int LastPaints = 0;
    std::vector<double> PaintsAfterMs;
    PaintCounter Paints;
    TestSupport::Workspace Ws;
    std::unique_ptr<TFormMestrel> Window;
};

// The same pass without the window: the friends list, the pass and the Network alone.
class EnginePass : public Contender
{
public:
    explicit EnginePass(const std::vector<std::string> &urls)
    {
        for (const std::string &u : urls)
            List.append(u, "?", "?");
    }

    PassTime pass(const std::vector<std::string> &urls, int &fetched) override
    {
        HttpResult unknown;
        unknown.ok = true;
        unknown.status = 200;
        unknown.body = "Ip: ? NickName: ?::";
        for (int i = 0; i < List.size(); ++i)
            List.applyAdded(List.at(i).id, unknown);
        const TestSupport::HostsUnchecked unchecked; // as in ProgramPass::pass
        Span span;
        span.start();
        QEventLoop loop;
        Refresh.start(10000, [&loop]() { loop.quit(); });
        if (Refresh.running())
            loop.exec();
        const PassTime time = span.stop();
        fetched = 0;
        for (int i = 0; i < List.size() && i < int(urls.size()); ++i)
            fetched += List.at(i).nickname == "friend" + std::to_string(i) ? 1 : 0;
        return time;
    }

private:
    FriendsList List;
    Network Net;
    SiteRefresh Refresh{List, Net};
};

class MultiPass : public Contender
{
public:
    explicit MultiPass(std::string certificate) : Certificate(std::move(certificate)) {}
    ~MultiPass() override
    {
        for (auto &slot : Slots)
            curl_easy_cleanup(slot.curl);
        if (Multi)
            curl_multi_cleanup(Multi);
        curl_slist_free_all(Headers);
    }

    PassTime pass(const std::vector<std::string> &urls, int &fetched) override
    {
        Span span;
        span.start();
        if (!Multi) {
            // Made in the first pass, as the program makes its multi handle and easy handles
            // on its first fetch.
            Headers = curl_slist_append(nullptr, Accept);
            Multi = curl_multi_init();
            // As many connections kept as the program keeps: with libcurl's default the cache
            // shrinks as the pass's last handles leave, and the next pass opens some anew.
            curl_multi_setopt(Multi, CURLMOPT_MAXCONNECTS, Network::KeptConnections);
            for (auto &slot : Slots)
                slot.curl = curl_easy_init();
        }
        fetched = 0;
        size_t next = 0;
        int running = 0;
        auto launch = [&](Slot &slot) {
            slot.body.clear();
            slot.index = next++;
            sameRequest(slot.curl, Certificate, Headers);
            curl_easy_setopt(slot.curl, CURLOPT_URL, urls[slot.index].c_str());
            curl_easy_setopt(slot.curl, CURLOPT_WRITEDATA, &slot.body);
            curl_easy_setopt(slot.curl, CURLOPT_PRIVATE, &slot);
            curl_multi_add_handle(Multi, slot.curl);
            ++running;
        };
        for (auto &slot : Slots) {
            if (next < urls.size())
                launch(slot);
        }
        while (running > 0) {
            int still = 0;
            curl_multi_perform(Multi, &still);
            int left = 0;
            while (CURLMsg *msg = curl_multi_info_read(Multi, &left)) {
                if (msg->msg != CURLMSG_DONE)
                    continue;
                Slot *slot = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &slot);
                long status = 0;
                curl_easy_getinfo(slot->curl, CURLINFO_RESPONSE_CODE, &status);
                if (msg->data.result == CURLE_OK && status == 200
                    && slot->body.find("friend" + std::to_string(slot->index) + "::") != std::string::npos)
                    ++fetched;
                curl_multi_remove_handle(Multi, slot->curl);
                --running;
                if (next < urls.size())
                    launch(*slot);
            }
            if (running > 0)
                curl_multi_poll(Multi, nullptr, 0, 100, nullptr);
        }
        return span.stop();
    }

private:
    struct Slot {
        CURL *curl = nullptr;
        std::string body;
        size_t index = 0;
    };
    std::string Certificate;
    curl_slist *Headers = nullptr;
    CURLM *Multi = nullptr;
    Slot Slots[InFlight];
};

class SharePass : public Contender
{
public:
    explicit SharePass(std::string certificate) : Certificate(std::move(certificate))
    {
        Headers = curl_slist_append(nullptr, Accept);
        Share = curl_share_init();
        curl_share_setopt(Share, CURLSHOPT_LOCKFUNC, &SharePass::lock);
        curl_share_setopt(Share, CURLSHOPT_UNLOCKFUNC, &SharePass::unlock);
        curl_share_setopt(Share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~SharePass() override
    {
        curl_share_cleanup(Share);
        curl_slist_free_all(Headers);
    }

    PassTime pass(const std::vector<std::string> &urls, int &fetched) override
    {
        Span span;
        span.start();
        std::atomic<size_t> next{0};
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < InFlight; ++t) {
            threads.emplace_back([&]() {
                for (size_t i = next++; i < urls.size(); i = next++) {
                    std::string body;
                    CURL *curl = curl_easy_init();
                    sameRequest(curl, Certificate, Headers);
                    curl_easy_setopt(curl, CURLOPT_SHARE, Share);
                    // Each handle would otherwise trim the shared cache to its own default of 5.
                    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, long(4 * InFlight));
                    curl_easy_setopt(curl, CURLOPT_URL, urls[i].c_str());
                    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
                    long status = 0;
                    if (curl_easy_perform(curl) == CURLE_OK
                        && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200
                        && body.find("friend" + std::to_string(i) + "::") != std::string::npos)
                        ++good;
                    curl_easy_cleanup(curl);
                }
            });
        }
        for (auto &t : threads)
            t.join();
        fetched = good;
        return span.stop();
    }

private:
    static void lock(CURL *, curl_lock_data data, curl_lock_access, void *self)
    {
        static_cast<SharePass *>(self)->Locks[data % LockKinds].lock();
    }
    static void unlock(CURL *, curl_lock_data data, void *self)
    {
        static_cast<SharePass *>(self)->Locks[data % LockKinds].unlock();
    }
    static constexpr int LockKinds = CURL_LOCK_DATA_LAST;
    std::string Certificate;
    curl_slist *Headers = nullptr;
    CURLSH *Share = nullptr;
    std::mutex Locks[LockKinds];
};

// One curl process, the files one after another on one connection where the server keeps it.
double curlProcess(const std::vector<std::string> &urls, const QString &certificate, const QString &configFile,
                   bool &ok)
{
    QByteArray config;
    for (const std::string &u : urls)
        config += "url = \"" + QByteArray::fromStdString(u) + "\"\noutput = \"/dev/null\"\n";
    TestSupport::writeFile(configFile, config);
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--http1.1"), QStringLiteral("--noproxy"),
                QStringLiteral("*"), QStringLiteral("-H"), QString::fromLatin1(Accept), QStringLiteral("-A"),
                QString::fromLatin1(HttpClient::UserAgent), QStringLiteral("--cacert"), certificate,
                QStringLiteral("-K"), configFile});
    ok = curl.waitForFinished(120000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    return clock.nsecsElapsed() / 1e6;
}

// What one contender's passes gave over the rounds.
struct Figures {
    std::vector<double> firstMs;
    std::vector<double> nextMs;
    std::vector<double> nextCpuMs; // this process's processor time in each next pass
    Seen first;                    // the first pass of the last round
    Seen next;                     // the last next pass of the last round
    bool whole = true;
};

double best(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString seenText(const Seen &s, bool tls)
{
    if (!tls)
        return QStringLiteral("%1 new connections").arg(s.connections);
    return QStringLiteral("%1 new connections, %2 TLS handshakes (%3 resumed)").arg(s.connections).arg(s.connections).arg(s.resumed);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    HttpClient::globalInit();
    Dialogs::setAutomatic(true);
    // BENCH_ONLY=03 runs only those contenders (0 the program, 1 the multi, 2 the share handle,
    // 3 the program without window), e.g. under a profiler; BENCH_SCHEME=http or https, one only;
    // BENCH_ROUNDS and BENCH_NEXT set the rounds and the next passes of each contender in each;
    // BENCH_VERBOSE prints every next pass.
    const QString only = qEnvironmentVariable("BENCH_ONLY");
    const QString scheme = qEnvironmentVariable("BENCH_SCHEME");
    if (qEnvironmentVariableIntValue("BENCH_ROUNDS") > 0)
        Rounds = qEnvironmentVariableIntValue("BENCH_ROUNDS");
    if (qEnvironmentVariableIntValue("BENCH_NEXT") > 0)
        NextPasses = qEnvironmentVariableIntValue("BENCH_NEXT");
    const std::vector<int> sizes = {50, 500};
    Nginx server;
    if (!server.start(sizes.back())) {
        std::printf("bench_transfers: not run: %s\n", qPrintable(server.why()));
        return 0;
    }
    const curl_version_info_data *v = curl_version_info(CURLVERSION_NOW);
    std::printf("receive pass on loopback nginx (one worker, keep-alive 75 s), libcurl %s %s; %d rounds, each "
                "with a first pass of every contender and then %d next passes of each, the contenders taking "
                "turns; best and median in ms; connections and handshakes as the server logged them (last "
                "round)\n",
                v->version, v->ssl_version, Rounds, NextPasses);
    std::printf("load average at the start: %s", TestSupport::readFile(QStringLiteral("/proc/loadavg")).constData());
    HttpClient::setTrustedCertificates(server.certificate().toStdString());
    QTemporaryDir scratch;

    // The contenders: 0 the program, 1 the multi, 2 the share handle, 3 the program without
    // window, and 4 the multi again, beside the window. Each is measured in a group, against a
    // multi measured in the same group: the window's own timers and paints run on the event loop
    // that the program without window turns too, and the share handle's 16 threads leave the
    // processor's caches to whoever comes next.
    const char *names[] = {"the program", "libcurl multi, 16 in flight", "share handle, 16 threads",
                           "the program without window", "libcurl multi, beside the window"};
    constexpr int Contenders = 5;
    const auto chosen = [&](int c) { return only.isEmpty() || only.contains(QString::number(c == 4 ? 0 : c)); };
    std::vector<std::vector<int>> groups;
    for (const std::vector<int> &group : {std::vector<int>{1, 3}, std::vector<int>{0, 4}, std::vector<int>{2}}) {
        std::vector<int> kept;
        for (const int c : group) {
            if (chosen(c))
                kept.push_back(c);
        }
        if (!kept.empty())
            groups.push_back(kept);
    }
    for (const bool tls : {false, true}) {
        if (!scheme.isEmpty() && scheme != (tls ? QStringLiteral("https") : QStringLiteral("http")))
            continue;
        for (const int friends : sizes) {
            std::vector<std::string> urls;
            for (int i = 0; i < friends; ++i)
                urls.push_back(server.url(tls, i));
            Figures figures[Contenders];
            Figures cli;
            ThreadCount threadsDuring, threadsAfter;
            int listPaints = 0;
            std::vector<double> paintsAfter;
            for (int round = 0; round < Rounds; ++round) {
                for (const std::vector<int> &group : groups) {
                    // Every contender is made anew each round and keeps what its passes leave
                    // (connections, sessions) until the round ends; those of a group take turns,
                    // one pass each, so that a change in the machine's load falls on all of them
                    // alike, in an order that changes from one turn to the next.
                    std::unique_ptr<Contender> contenders[Contenders];
                    std::vector<int> order = group;
                    std::sort(order.begin(), order.end());
                    for (int r = 0; r < round; ++r)
                        std::next_permutation(order.begin(), order.end());
                    ProgramPass *program = nullptr;
                    for (const int c : order) {
                        if (c == 0) {
                            auto made = std::make_unique<ProgramPass>(urls);
                            program = made.get();
                            contenders[c] = std::move(made);
                        } else if (c == 1 || c == 4) {
                            contenders[c] = std::make_unique<MultiPass>(server.certificate().toStdString());
                        } else if (c == 2) {
                            contenders[c] = std::make_unique<SharePass>(server.certificate().toStdString());
                        } else {
                            contenders[c] = std::make_unique<EnginePass>(urls);
                        }
                    }
                    const auto passOf = [&](int c, bool next) {
                        Figures &f = figures[c];
                        server.look(0);
                        int fetched = 0;
                        const PassTime time = contenders[c]->pass(urls, fetched);
                        // Whatever the pass left for the event loop is done before the next one.
                        QCoreApplication::sendPostedEvents();
                        QCoreApplication::processEvents();
                        f.whole = f.whole && fetched == friends;
                        const Seen seen = server.look(friends);
                        if (!next) {
                            f.firstMs.push_back(time.ms);
                            f.first = seen;
                            return;
                        }
                        f.nextMs.push_back(time.ms);
                        f.nextCpuMs.push_back(time.cpuMs);
                        f.next = seen;
                        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
                            std::printf("    %s, next pass: %.2f ms, processor %.2f ms\n", names[c], time.ms, time.cpuMs);
                    };
                    for (const int c : order)
                        passOf(c, false);
                    for (int again = 0; again < NextPasses; ++again) {
                        std::next_permutation(order.begin(), order.end());
                        for (const int c : order)
                            passOf(c, true);
                    }
                    if (program) {
                        const auto &after = program->paintsAfterMs();
                        paintsAfter.insert(paintsAfter.end(), after.begin(), after.end());
                    }
                    if (program && round == Rounds - 1) {
                        // One more pass, not timed, with the threads counted at its start and end
                        // and every 2 ms; then the threads once the program has been idle for 3 s.
                        int fetched = 0;
                        program->sampleThreads(true);
                        program->pass(urls, fetched);
                        program->sampleThreads(false);
                        threadsDuring = program->mostThreads();
                        listPaints = program->lastPaints();
                        QTest::qWait(3000);
                        threadsAfter = ThreadCount::now();
                    }
                    for (auto &c : contenders)
                        c.reset();
                    QTest::qWait(20); // closed connections reach the server
                }
                if (!only.isEmpty())
                    continue;
                bool ok = false;
                server.look(0);
                cli.firstMs.push_back(curlProcess(urls, server.certificate(),
                                                  QDir(scratch.path()).filePath(QStringLiteral("curl.cfg")), ok));
                cli.whole = cli.whole && ok;
                cli.first = server.look(friends);
            }
            std::printf("\n%s, %d friends:\n", tls ? "HTTPS" : "HTTP", friends);
            for (const std::vector<int> &group : groups) {
                for (const int c : group) {
                    const Figures &f = figures[c];
                    std::printf("  %-32s first pass %6.1f / %6.1f ms (%s)\n", names[c], best(f.firstMs),
                                median(f.firstMs), qPrintable(seenText(f.first, tls)));
                    std::printf("  %-32s next passes %5.2f / %5.2f ms, processor %5.2f / %5.2f ms (%s)%s\n", "",
                                best(f.nextMs), median(f.nextMs), best(f.nextCpuMs), median(f.nextCpuMs),
                                qPrintable(seenText(f.next, tls)), f.whole ? "" : " SOME FRIENDS NOT FETCHED");
                }
            }
            if (!figures[0].nextMs.empty()) {
                const QString after = paintsAfter.empty() ? QStringLiteral("none")
                                                          : QStringLiteral("%1 ms").arg(median(paintsAfter), 0, 'f', 2);
                std::printf("  the program's threads: %d at most during a pass (%s), of them %d the transfer pool's; "
                            "%d three seconds after, %d of the pool; its list painted %d times in a pass; the paint "
                            "after a pass (median): %s\n",
                            threadsDuring.all, qPrintable(threadsDuring.namesText()), threadsDuring.pool,
                            threadsAfter.all, threadsAfter.pool, listPaints, qPrintable(after));
            }
            if (!cli.firstMs.empty())
                std::printf("  %-32s one pass   %6.1f / %6.1f ms (%s)%s\n", "one curl process, keep-alive",
                            best(cli.firstMs), median(cli.firstMs), qPrintable(seenText(cli.first, tls)),
                            cli.whole ? "" : " FAILED");
            // Best against best, and the median of the ratios of the passes the two made in the
            // same turn (the k-th pass of each), which a change in the machine's load between
            // turns does not move.
            const auto ratio = [&](int c, int reference, const std::vector<double> Figures::*what, bool paired) {
                const std::vector<double> &mine = figures[c].*what, &multi = figures[reference].*what;
                if (!paired)
                    return best(mine) / best(multi);
                std::vector<double> ratios;
                for (size_t k = 0; k < mine.size() && k < multi.size(); ++k)
                    ratios.push_back(mine[k] / multi[k]);
                return median(ratios);
            };
            for (const auto &[c, reference] : {std::pair{3, 1}, std::pair{0, 4}}) {
                if (figures[c].nextMs.empty() || figures[reference].nextMs.empty())
                    continue;
                std::printf("  %s / the multi (goal <= 1.2), best and paired median: first pass %.2fx, %.2fx; next "
                            "passes %.2fx, %.2fx; processor in next passes %.2fx, %.2fx\n",
                            names[c], ratio(c, reference, &Figures::firstMs, false),
                            ratio(c, reference, &Figures::firstMs, true), ratio(c, reference, &Figures::nextMs, false),
                            ratio(c, reference, &Figures::nextMs, true), ratio(c, reference, &Figures::nextCpuMs, false),
                            ratio(c, reference, &Figures::nextCpuMs, true));
            }
            if (!cli.firstMs.empty()) {
                for (const int c : {3, 0}) {
                    if (!figures[c].nextMs.empty())
                        std::printf("  %s, next pass / one curl process (goal < 1): %.2fx\n", names[c],
                                    median(figures[c].nextMs) / median(cli.firstMs));
                }
            }
        }
    }
    std::printf("\nload average at the end: %s", TestSupport::readFile(QStringLiteral("/proc/loadavg")).constData());
    std::fflush(stdout);
    server.stop(); // the exit below runs no destructor
    std::_Exit(0); // the windows' close questions are not the point here
}
