// The desktop's own chooser of a program: on a session bus of its own (a
// dbus-daemon started here), a stand-in desktop portal takes the request,
// and the test checks what it was given: the OpenURI interface's OpenFile
// with the file itself (by descriptor) and the ask option. Without the
// portal on the bus, and without a bus, nothing is asked.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QVariantMap>
#include <atomic>
#include <thread>

#include "platform/desktop_open.h"
#include "tests/support/fixtures.h"

namespace velm {
namespace {

// The program's application object, which the bus needs; made once.
void NeedApplication() {
    static int argc = 1;
    static char name[] = "desktop_chooser_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// A session bus of its own, for the object's life.
class PrivateBus {
public:
    PrivateBus() {
        const std::string config = dir_ / "bus.conf";
        test::WriteFileBytes(config,
                             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>"
                             "<type>session</type><listen>unix:path=" +
                                 (dir_ / "bus") +
                                 "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n");
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork", "--print-address",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(out[0]);
    }
    ~PrivateBus() { Stop(); }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& Address() const { return address_; }

private:
    test::TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

// The desktop portal's OpenURI as far as the program uses it: it notes each
// OpenFile and answers with the handle of a request.
class StandInPortal : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QStringLiteral("org.freedesktop.portal.OpenURI") ||
            message.member() != QStringLiteral("OpenFile"))
            return false;
        const QList<QVariant> args = message.arguments();
        if (args.size() == 3) {
            parentWindow = args[0].toString();
            const QDBusUnixFileDescriptor fd = qvariant_cast<QDBusUnixFileDescriptor>(args[1]);
            struct stat st {};
            if (fd.isValid() && ::fstat(fd.fileDescriptor(), &st) == 0) inode = st.st_ino;
            const QVariantMap options = qdbus_cast<QVariantMap>(args[2]);
            ask = options.value(QStringLiteral("ask")).toBool();
        }
        ++calls;
        connection.send(message.createReply(
            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/velm")))));
        return true;
    }

    std::atomic<int> calls{0};
    QString parentWindow = QStringLiteral("unset");
    ino_t inode = 0;
    bool ask = false;
};

// AskDesktopToChooseProgram on a thread of its own, as the program calls it
// off the GUI thread, while this one answers the bus.
bool AskOffThisThread(const std::string& path) {
    std::atomic<bool> done{false};
    bool result = false;
    std::thread asking([&] {
        result = AskDesktopToChooseProgram(path);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    asking.join();
    return result;
}

TEST(DesktopChooser, ThePortalGetsTheFileAndTheAskOption) {
    if (!test::HaveTool("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is missing";
    NeedApplication();
    test::TempDir dir;
    const std::string path = dir / "photo one.jpg";
    test::WriteFileBytes(path, "not much of a picture");
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);

    PrivateBus bus;
    ASSERT_FALSE(bus.Address().empty());
    test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
    QDBusConnection desktop = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "stand-in desktop");
    ASSERT_TRUE(desktop.isConnected());
    StandInPortal portal;
    ASSERT_TRUE(desktop.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
    ASSERT_TRUE(desktop.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    EXPECT_TRUE(AskOffThisThread(path));
    EXPECT_EQ(portal.calls.load(), 1);
    EXPECT_EQ(portal.parentWindow, QString());
    EXPECT_EQ(portal.inode, file.st_ino) << "the portal is handed the file itself";
    EXPECT_TRUE(portal.ask) << "the user chooses the program";

    // No portal on the bus, a file that is not there, no bus: nothing is asked.
    EXPECT_FALSE(AskOffThisThread(dir / "missing.jpg"));
    desktop.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    EXPECT_FALSE(AskOffThisThread(path));
    desktop.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    QDBusConnection::disconnectFromBus("stand-in desktop");
    bus.Stop();
    EXPECT_FALSE(AskOffThisThread(path));
    EXPECT_EQ(portal.calls.load(), 1);
}

}  // namespace
}  // namespace velm
