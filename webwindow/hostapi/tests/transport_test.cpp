// The host side of the data transport behind its plug-in interface, and the
// clean-up of endpoint entries left by ended processes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "BinaryStream.h"
#include "DataTransport.h"
#include "foundation/i18n/unicode.h"
#include "hostapi_test_support.h"
#include "qxtest/process_tree.h"
#include "qxtest/temp_dir.h"

namespace {

using namespace webwindow_hostapi;
using qxtest::Journal;
using Lines = std::vector<std::string>;

using qxtest::TempDir;

// The library's own transport, taken before a test replaces it.
const std::shared_ptr<ITransportProvider> g_libraryProvider = transportProvider();

// Uses lstat, so a symbolic link counts as present even when its target is missing, and the link
// itself is checked rather than what it points to; the stale-entry tests rely on this to see that
// links were removed, not their targets.
bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void touch(const std::string& path, const std::string& content = "x")
{
    // The temporary stream creates or truncates the file and closes it at the end of this
    // statement, so the content is on disk before the caller's next line looks at it.
    std::ofstream(path) << content;
}

// A process id that names no process: one above the system's largest.
pid_t deadPid()
{
    std::ifstream in("/proc/sys/kernel/pid_max");
    long max = 0;
    in >> max;
    // If pid_max cannot be read, max stays 0 and the fixed fallback is used; otherwise a pid_max
    // of 32768, say, gives 32769, which no running process can hold because ids stay below
    // pid_max.
    return static_cast<pid_t>(max > 0 ? max + 1 : 4194305);
}

// ---------------------------------------------------------------------------
// Fakes

struct FakeServer;

// Records its termination in the shared journal and can run a hook from inside terminate, so a
// test can make a connection report its own end on the terminating thread.
struct FakeConnection : ITransportConnection {
    FakeConnection(Journal& j, std::string n) : journal(j), name(std::move(n)) {}
    void terminate() override
    {
        journal.add(name + ".terminate");
        // Some sessions report their end on the terminating thread.
        if (onTerminate)
            onTerminate();
    }
    Journal& journal;
    std::string name;
    std::function<void()> onTerminate;
};

// Keeps the two callbacks the host hands over in acceptAll, so tests can drive connections and
// disconnections themselves; throwOnTerminate lets one test make the server's end fail.
struct FakeServer : ITransportServer {
    FakeServer(Journal& j, std::string n) : journal(j), name(std::move(n)) {}
    void acceptAll(ConnectedFunc c, DisconnectedFunc d) override
    {
        journal.add(name + ".acceptAll");
        connected = std::move(c);
        disconnected = std::move(d);
    }
    void terminate() override
    {
        journal.add(name + ".terminate");
        if (throwOnTerminate)
            throw std::runtime_error("server terminate failed");
    }
    Journal& journal;
    std::string name;
    ConnectedFunc connected;
    DisconnectedFunc disconnected;
    bool throwOnTerminate = false;
};

// Journals each call with its arguments; createTransportServer joins the endpoints with ';', names
// the server after the session and applies prepareServer before returning it, so the server is set
// up before the host calls acceptAll on it.
struct FakeSession : ITransportSession {
    FakeSession(Journal& j, std::string n) : journal(j), name(std::move(n)) {}
    void initStack(unsigned threads, const std::string& app, const std::string& version) override
    {
        journal.add(name + ".initStack(" + std::to_string(threads) + "," + app + "," + version + ")");
    }
    std::shared_ptr<ITransportServer> createTransportServer(const std::vector<std::u16string>& endpoints) override
    {
        std::string list;
        for (const auto& e : endpoints)
            list += (list.empty() ? "" : ";") + foundation::i18n::to_string(e);
        journal.add(name + ".createTransportServer(" + list + ")");
        server = std::make_shared<FakeServer>(journal, name + ".server");
        if (prepareServer)
            prepareServer(*server);
        return server;
    }
    void release() override { journal.add(name + ".release"); }
    Journal& journal;
    std::string name;
    std::shared_ptr<FakeServer> server;
    std::function<void(FakeServer&)> prepareServer;
};

// Sessions are numbered by pre-incrementing count, so the first is "s1" and the one after a
// restart "s2"; last always holds the newest session, which is how tests reach the current server.
struct FakeProvider : ITransportProvider {
    explicit FakeProvider(Journal& j) : journal(j) {}
    std::shared_ptr<ITransportSession> createSession() override
    {
        last = std::make_shared<FakeSession>(journal, "s" + std::to_string(++count));
        if (prepareServer)
            last->prepareServer = prepareServer;
        return last;
    }
    Journal& journal;
    int count = 0;
    std::shared_ptr<FakeSession> last;
    std::function<void(FakeServer&)> prepareServer;
};

class TransportTest : public ::testing::Test {
protected:
    // Declared before provider_ because the provider keeps a reference to it, and members are
    // built in declaration order.
    Journal journal_;
    std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>(journal_);
    TempDir root_;

    // The folder a host is expected to serve in when nothing is in the way: for pid 4242 this is
    // <root>/CEF_4242.
    std::string ownPath() const { return root_ / ("CEF_" + std::to_string(::getpid())); }

    // Simulates a successful incoming connection through the callback the host registered in
    // acceptAll; start must have run first, or last and its server are still null.
    std::shared_ptr<FakeConnection> connect(DataTransportHost& host, const std::string& name)
    {
        auto c = std::make_shared<FakeConnection>(journal_, name);
        provider_->last->server->connected("renderer", 1, c, false);
        (void)host;
        return c;
    }
};

// "/tmp/CEF_4242" becomes path=%2Ftmp%2FCEF_4242; a backslash is escaped exactly like a slash, and
// an empty path leaves path= with nothing after it.
TEST(DataExchangeAddress, SlashesAndBackslashesBecomeEscapes)
{
    EXPECT_EQ(makeDataExchangeURI(u"/tmp/CEF_4242"), u"local://path=%2Ftmp%2FCEF_4242/protocol/exchange");
    EXPECT_EQ(makeDataExchangeURI(u"a\\b/c"), u"local://path=a%2Fb%2Fc/protocol/exchange");
    EXPECT_EQ(makeDataExchangeURI(u""), u"local://path=/protocol/exchange");
}

TEST_F(TransportTest, SwitchedOffTheTransportNeverStartsAndStoppingDoesNothing)
{
    // The first argument switches the transport off: start then makes no session, and stop has
    // nothing to end.
    DataTransportHost host(false, root_.path(), provider_);
    host.start();
    EXPECT_FALSE(host.started());
    EXPECT_TRUE(host.uri().empty());
    host.stop();
    EXPECT_TRUE(journal_.lines().empty());
    EXPECT_EQ(provider_->count, 0);
}

// With the development switch off (as in this program) a host gets no
// stream, and one line on standard error names the switch.
TEST(BinaryStreams, WithTheSwitchOffNoStreamIsMadeAndTheLogNamesTheSwitch)
{
    // Relies on the switch being unset in the test environment; only the first refused stream is
    // reported, so two calls must leave exactly one line, starting with the first name.
    ASSERT_EQ(std::getenv("QX_WEBWINDOW_BINARY_TRANSPORT"), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(webwindow_util::createBinaryStream("frames"), nullptr);
    EXPECT_EQ(webwindow_util::createBinaryStream("more"), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("qxwebwindow: createBinaryStream(\"frames\"): binary channels are off", 0), 0u) << said;
    EXPECT_NE(said.find("QX_WEBWINDOW_BINARY_TRANSPORT=1"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;  // once a process
}

TEST_F(TransportTest, StartBuildsSessionServerAndAddressForThisProcess)
{
    DataTransportHost host(true, root_.path(), provider_);
    host.start();
    // The expected order is initStack with 10 threads, then a server at this process's own folder
    // address, then acceptAll.
    const std::string uri = foundation::i18n::to_string(makeDataExchangeURI(foundation::i18n::to_ustring(ownPath())));
    EXPECT_EQ(journal_.lines(), (Lines{"s1.initStack(10,CEF,CURRENT_VESKAR_VERSION)",
                                       "s1.createTransportServer(" + uri + ")", "s1.server.acceptAll"}));
    EXPECT_TRUE(host.started());
    EXPECT_EQ(foundation::i18n::to_string(host.uri()), uri);
    EXPECT_EQ(host.endpointPath(), ownPath());
}

TEST_F(TransportTest, ConnectionsAreKeptUntilTheyEndAndFailedOnesAreIgnored)
{
    DataTransportHost host(true, root_.path(), provider_);
    host.start();
    auto& server = *provider_->last->server;
    // A failed connection arrives with a null connection and the failure flag set, and must not be
    // counted; the same connection reported twice below is counted once.
    server.connected("", 0, nullptr, true);
    EXPECT_EQ(host.connectionCount(), 0u);
    auto a = std::make_shared<FakeConnection>(journal_, "a");
    server.connected("r", 1, a, false);
    server.connected("r", 1, a, false);
    EXPECT_EQ(host.connectionCount(), 1u);
    server.disconnected(a);
    EXPECT_EQ(host.connectionCount(), 0u);
}

TEST_F(TransportTest, StopEndsEverythingOutsideTheSetLockAndRemovesTheEndpoint)
{
    DataTransportHost host(true, root_.path(), provider_);
    host.start();
    ::mkdir(ownPath().c_str(), 0700);
    touch(ownPath() + "/endpoint");
    auto a = connect(host, "a");
    auto c = connect(host, "c");
    // Ending a session reports its end at once, which takes the set's lock.
    a->onTerminate = [&] { provider_->last->server->disconnected(a); };
    c->onTerminate = [&] { provider_->last->server->disconnected(c); };
    journal_.clear();
    host.stop();
    Lines lines = journal_.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "s1.release");
    EXPECT_EQ(lines[1], "s1.server.terminate");
    // Connections end in no fixed order, so only the last two lines are sorted; session release
    // and server termination must come first, in that order.
    std::sort(lines.begin() + 2, lines.end());
    EXPECT_EQ(lines[2], "a.terminate");
    EXPECT_EQ(lines[3], "c.terminate");
    EXPECT_FALSE(host.started());
    EXPECT_EQ(host.connectionCount(), 0u);
    EXPECT_FALSE(exists(ownPath()));
    EXPECT_FALSE(host.uri().empty()) << "the address is kept until the next start";
}

TEST_F(TransportTest, AFailingStepStillClearsTheFlagAndRunsTheOtherSteps)
{
    // The server's terminate throws: stop still passes the error out, but only after clearing the
    // started flag, ending the connection and removing the folder.
    provider_->prepareServer = [](FakeServer& s) { s.throwOnTerminate = true; };
    DataTransportHost host(true, root_.path(), provider_);
    host.start();
    ::mkdir(ownPath().c_str(), 0700);
    connect(host, "a");
    journal_.clear();
    EXPECT_THROW(host.stop(), std::runtime_error);
    EXPECT_FALSE(host.started());
    EXPECT_EQ(journal_.linesOf("a.terminate").size(), 1u);
    EXPECT_FALSE(exists(ownPath()));
}

TEST_F(TransportTest, RestartingStopsTheRunningTransportFirst)
{
    DataTransportHost host(true, root_.path(), provider_);
    host.start();
    connect(host, "a");
    journal_.clear();
    // Starting again first stops the running transport (release, server end, connection end) and
    // only then builds session s2, so the old connection is no longer counted.
    host.start();
    const Lines lines = journal_.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "s1.release");
    EXPECT_EQ(lines[1], "s1.server.terminate");
    EXPECT_EQ(lines[2], "a.terminate");
    EXPECT_EQ(lines[3], "s2.initStack(10,CEF,CURRENT_VESKAR_VERSION)");
    EXPECT_TRUE(host.started());
    EXPECT_EQ(host.connectionCount(), 0u);
}

TEST_F(TransportTest, AStartedTransportIsStoppedWhenItsOwnerGoes)
{
    {
        // The host goes out of scope while started; its destructor performs the same stop
        // sequence.
        DataTransportHost host(true, root_.path(), provider_);
        host.start();
        connect(host, "a");
        journal_.clear();
    }
    EXPECT_EQ(journal_.lines(), (Lines{"s1.release", "s1.server.terminate", "a.terminate"}));
}

TEST_F(TransportTest, StopWithoutStartTouchesNothing)
{
    DataTransportHost host(true, root_.path(), provider_);
    host.stop();
    EXPECT_TRUE(journal_.lines().empty());
    EXPECT_FALSE(host.started());
}

TEST_F(TransportTest, WithoutATransportTheStartFailsAndTheFlagStaysClear)
{
    // Clears the process-wide provider; a host given none then throws from start and stays
    // unstarted.
    setTransportProvider(nullptr);
    DataTransportHost host(true, root_.path());
    EXPECT_THROW(host.start(), std::runtime_error);
    EXPECT_FALSE(host.started());
}

TEST_F(TransportTest, TheProcessWideProviderIsUsedWhenNoneIsGiven)
{
    setTransportProvider(provider_);
    DataTransportHost host(true, root_.path());
    host.start();
    EXPECT_TRUE(host.started());
    EXPECT_EQ(provider_->count, 1);
    host.stop();
    // Clears the process-wide provider again so later tests do not reach this fixture's fake.
    setTransportProvider(nullptr);
}

// A host started with its standard input closed: what the library's own
// transport opens (its threads' wake-ups, its listening socket) stays clear
// of that descriptor, which is closed again once the transport has stopped.
TEST(LibraryTransport, ItsDescriptorsStayClearOfAClosedStandardInput)
{
    ASSERT_TRUE(g_libraryProvider);
    TempDir dir;
    // Keeps a close-on-exec copy of standard input at descriptor 10 or above, so descriptor 0 can
    // be closed for the test and restored afterwards.
    const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    ::close(0);
    std::string zero;
    bool closedAgain = false;
    {
        DataTransportHost host(true, dir.path(), g_libraryProvider);
        try {
            host.start();
            // After start, descriptor 0 must still be closed or lead to /dev/null; after stop it
            // must be closed again.
            zero = ::fcntl(0, F_GETFD) == -1 ? "closed" : qxtest::descriptorTarget(0);
            host.stop();
            closedAgain = ::fcntl(0, F_GETFD) == -1;
        } catch (const std::exception& e) {
            // The error text goes into zero so that the expectation below fails and prints it.
            zero = e.what();
        }
    }
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_TRUE(zero == "closed" || zero == "/dev/null") << zero;
    EXPECT_TRUE(closedAgain);
}

// The library's own transport where "CEF_<pid>" is taken: by another user,
// or open to others. It serves in a new private folder "CEF_<pid>-<random>"
// of its own, whose address its windows get, and leaves the taken one
// alone; an own private "CEF_<pid>" (and a missing one) is served as ever.
TEST(LibraryTransport, AFolderNameTakenByAnotherUserGivesAPrivateFolderOfItsOwn)
{
    ASSERT_TRUE(g_libraryProvider);
    struct Case {
        const char* what;
        bool made;    // CEF_<pid> exists before the start
        uid_t owner;  // its owner
        mode_t mode;  // and mode
        bool usual;   // served there
    };
    const uid_t me = ::geteuid();
    // An id other than the effective one: 65534 when running as root, 0 otherwise.
    const uid_t other = me == 0 ? 65534 : 0;
    const std::vector<Case> cases{{"missing", false, me, 0, true},
                                  {"own and private", true, me, 0700, true},
                                  {"own but open to all", true, me, 0777, false},
                                  {"another user's, private", true, other, 0700, false},
                                  {"another user's, open to all", true, other, 0777, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // World-writable with the sticky bit, so the parent folder behaves like /tmp for the
        // host's checks.
        ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);  // as /tmp
        const std::string usual = dir / ("CEF_" + std::to_string(::getpid()));
        if (c.made) {
            ASSERT_EQ(::mkdir(usual.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(usual.c_str(), c.mode), 0);
            // Giving a folder to another user needs privilege; where lchown fails the case is
            // reported as skipped instead of failing.
            if (c.owner != me && ::lchown(usual.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
                std::printf("[ skipped ] %s: cannot give a folder to another user here\n", c.what);
                continue;
            }
        }
        std::string served;
        {
            DataTransportHost host(true, dir.path(), g_libraryProvider);
            ASSERT_NO_THROW(host.start());
            served = host.endpointPath();
            EXPECT_EQ(foundation::i18n::to_string(host.uri()),
                      foundation::i18n::to_string(makeDataExchangeURI(foundation::i18n::to_ustring(served))));
            struct stat st {};
            ASSERT_EQ(::lstat(served.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, me);
            // Masking with 077 leaves only group and other permission bits, which must all be
            // zero.
            EXPECT_EQ(st.st_mode & 077, 0u) << "served in a folder others can enter";
            EXPECT_TRUE(exists(served + "/exchange.sock")) << served;
            if (c.usual) {
                EXPECT_EQ(served, usual);
            } else {
                // rfind at position 0 tests for a prefix: the served folder must be named
                // CEF_<pid>- followed by more characters.
                EXPECT_EQ(served.rfind(usual + "-", 0), 0u) << served;
                // The taken folder is left as it was, empty.
                ASSERT_EQ(::lstat(usual.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, c.owner);
                EXPECT_EQ(st.st_mode & 07777, c.mode);
                EXPECT_FALSE(exists(usual + "/exchange.sock"));
            }
            host.stop();
        }
        // Checked after the host's scope ends: stop removed whichever folder it served in, usual
        // or new.
        EXPECT_FALSE(exists(served)) << "the endpoint folder was left";
    }
}

// ---------------------------------------------------------------------------
// Stale entries

TEST(StaleEntries, OnlyOwnEntriesNamedAfterEndedProcessesAreRemoved)
{
    TempDir dir;
    const std::string dead = std::to_string(deadPid());
    const std::string own = std::to_string(::getpid());

    ::mkdir((dir / ("CEF_" + dead)).c_str(), 0700);
    touch(dir / ("CEF_" + dead) + "/endpoint");
    ::mkdir((dir / ("CEF_" + dead) + "/sub").c_str(), 0700);
    touch(dir / ("CEF_" + dead) + "/sub/file");
    // CEF_0<dead> is still all digits after the prefix and names the same ended process, so it is
    // removed too.
    touch(dir / ("CEF_0" + dead));                               // leading zero: still only digits
    ::mkdir((dir / ("CEF_" + dead + "-Ab12Cd")).c_str(), 0700);  // made where CEF_<pid> was taken
    ::mkdir((dir / ("CEF_" + own)).c_str(), 0700);
    ::mkdir((dir / ("CEF_" + own + "-Ab12Cd")).c_str(), 0700);

    // Each kept name fails the pattern: letters, no digits, a trailing letter, a leading letter,
    // lower case, a sign, a number of twenty digits, a space.
    const Lines kept{"CEF_abc",     "CEF_",         "CEF_" + dead + "x",        "xCEF_" + dead,
                     "cef_" + dead, "CEF_-" + dead, "CEF_99999999999999999999", "CEF_ " + dead};
    for (const auto& name : kept)
        touch(dir / name);

    // Three entries go: the CEF_<dead> folder with everything inside it, the CEF_0<dead> file and
    // the CEF_<dead>-Ab12Cd folder.
    EXPECT_EQ(removeStaleTransportEntries(dir.path()), 3u);
    EXPECT_FALSE(exists(dir / ("CEF_" + dead)));
    EXPECT_FALSE(exists(dir / ("CEF_0" + dead)));
    EXPECT_FALSE(exists(dir / ("CEF_" + dead + "-Ab12Cd")));
    EXPECT_TRUE(exists(dir / ("CEF_" + own))) << "this process is alive";
    EXPECT_TRUE(exists(dir / ("CEF_" + own + "-Ab12Cd"))) << "this process is alive";
    for (const auto& name : kept)
        EXPECT_TRUE(exists(dir / name)) << name;
}

TEST(StaleEntries, SymbolicLinksAreRemovedAsLinksAndNeverFollowed)
{
    TempDir dir;
    TempDir outside;
    touch(outside / "precious");
    const std::string dead = std::to_string(deadPid());
    // One above the first id beyond the range, so this also names no process.
    const std::string deadOther = std::to_string(deadPid() + 1);

    // A link named like a stale entry, pointing at a folder elsewhere.
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / ("CEF_" + dead)).c_str()), 0);
    // A stale folder holding a link to the same folder.
    ::mkdir((dir / ("CEF_" + deadOther)).c_str(), 0700);
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / ("CEF_" + deadOther) + "/link").c_str()), 0);

    // Two entries go: the link itself and the folder holding a link; the outside folder and its
    // file stay.
    EXPECT_EQ(removeStaleTransportEntries(dir.path()), 2u);
    EXPECT_FALSE(exists(dir / ("CEF_" + dead)));
    EXPECT_FALSE(exists(dir / ("CEF_" + deadOther)));
    EXPECT_TRUE(exists(outside / "precious"));
    EXPECT_TRUE(exists(outside.path()));
}

TEST(StaleEntries, EntriesOfOtherUsersAreLeft)
{
    TempDir dir;
    const std::string name = dir / ("CEF_" + std::to_string(deadPid()));
    touch(name);
    const uid_t other = ::geteuid() == 0 ? 65534 : 0;
    // Giving an entry to another user needs privilege; where lchown fails the test is skipped.
    if (::lchown(name.c_str(), other, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give an entry to another user here";
    EXPECT_EQ(removeStaleTransportEntries(dir.path()), 0u);
    EXPECT_TRUE(exists(name));
}

TEST(StaleEntries, AMissingFolderIsNoError)
{
    // Both a missing folder and an empty path give a count of zero rather than an error.
    EXPECT_EQ(removeStaleTransportEntries("/nonexistent/qx-folder"), 0u);
    EXPECT_EQ(removeStaleTransportEntries(""), 0u);
}

TEST(StaleEntries, TheManagerCleansTmpWhetherOrNotTheTransportIsOn)
{
    // Uses the real /tmp, since the manager cleans that folder and no other.
    const std::string stale = "/tmp/CEF_" + std::to_string(deadPid());
    const std::string own = "/tmp/CEF_" + std::to_string(::getpid());
    ::mkdir(stale.c_str(), 0700);
    ::mkdir(own.c_str(), 0700);
    auto manager = webwindowManager::webwindowManagerInstance();
    manager->initializeTransport();
    EXPECT_FALSE(exists(stale));
    EXPECT_TRUE(exists(own));
    // The switch is off in this program, so no transport starts and the address stays empty, yet
    // the stale folder is already gone.
    EXPECT_TRUE(manager->getURI().empty()) << "binary transport is off";
    manager->terminateTransport();
    // Stopping a transport that never started leaves this process's own folder, so the test
    // removes it itself.
    EXPECT_TRUE(exists(own)) << "a transport that never started removes nothing";
    ::rmdir(own.c_str());
}

}  // namespace
