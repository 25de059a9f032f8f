#include "platform/desktop_open.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace velm {
namespace {

// The threads that reap the programs started. They are joined, never
// detached, once their work has ended (when the next program starts, or when
// the count is asked for), so that no such thread is still ending while the
// program exits. The list is never destroyed: a reaper still waiting for its
// program when Velm ends is ended with it.
struct Reaper {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
};
std::mutex g_reapersMutex;
std::vector<Reaper>& Reapers() {
    static auto* reapers = new std::vector<Reaper>;
    return *reapers;
}

// Joins the reapers whose work has ended; the caller holds g_reapersMutex.
void JoinEndedReapers() {
    std::erase_if(Reapers(), [](Reaper& r) {
        if (!r.ended->load()) return false;
        r.thread.join();
        return true;
    });
}

// The process id of program started with path, or -1 when it could not be started.
pid_t StartProgram(const std::string& program, const std::string& path) {
    if (program.empty()) return -1;
    std::string name = program;
    // "--" is not passed: xdg-open takes one argument, and a path that
    // begins with "-" is made relative so that it cannot read as an option.
    std::string argument = !path.empty() && path[0] == '-' ? "./" + path : path;
    std::vector<char*> argv = {name.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int ExitCodeOf(pid_t pid) {
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kOpenUriInterface[] = "org.freedesktop.portal.OpenURI";
constexpr char kPortalConnection[] = "velm-desktop-portal";
// The portal answers at once with the handle of its request; the user's
// choice comes later and is the desktop's business.
constexpr int kPortalReplyMs = 10000;

// The session bus connection of the portal requests. It is kept: the portal
// drops the requests of a caller that leaves the bus, which would close the
// chooser it shows. One lost with its bus is made again.
std::mutex g_portalMutex;
QDBusConnection PortalConnection() {
    QDBusConnection bus(QString::fromLatin1(kPortalConnection));
    if (bus.isConnected()) return bus;
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kPortalConnection));
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(kPortalConnection));
}

}  // namespace

std::string DesktopOpener() {
    const char* opener = std::getenv("VELM_OPENER");
    return opener && *opener ? opener : "xdg-open";
}

int OpenWithDesktop(const std::string& path, bool wait) {
    if (!wait) return OpenWithDesktopThen(path, nullptr) ? 0 : -1;
    const pid_t pid = StartProgram(DesktopOpener(), path);
    return pid < 0 ? -1 : ExitCodeOf(pid);
}

bool OpenWithDesktopThen(const std::string& path, std::function<void(int exitCode)> ended) {
    return StartProgramThen(DesktopOpener(), path, std::move(ended));
}

bool StartProgramThen(const std::string& program, const std::string& path, std::function<void(int exitCode)> ended) {
    const pid_t pid = StartProgram(program, path);
    if (pid < 0) {
        if (ended) ended(-1);
        return false;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(g_reapersMutex);
    JoinEndedReapers();
    Reapers().push_back({std::thread([pid, ended = std::move(ended), done]() mutable {
                              const int code = ExitCodeOf(pid);
                              if (ended) ended(code);
                              ended = nullptr;
                              done->store(true);
                          }),
                          done});
    return true;
}

int DesktopOpenersRunning() {
    std::lock_guard lock(g_reapersMutex);
    JoinEndedReapers();
    return static_cast<int>(Reapers().size());
}

bool AskDesktopToChooseProgram(const std::string& path) {
    // The bus needs the program's event machinery.
    if (!QCoreApplication::instance()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    const QDBusUnixFileDescriptor file(fd);  // holds a duplicate
    ::close(fd);
    std::lock_guard lock(g_portalMutex);
    QDBusConnection bus = PortalConnection();
    if (!bus.isConnected() || !(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                       QString::fromLatin1(kOpenUriInterface), QStringLiteral("OpenFile"));
    QVariantMap options;
    options.insert(QStringLiteral("ask"), true);
    call << QString() << QVariant::fromValue(file) << options;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalReplyMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace velm
