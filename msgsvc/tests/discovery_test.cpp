// The endpoint registry: publishing in one process and reading from another,
// records of dead publishers, and folders or files planted by someone else.

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "qxtest/child_process.h"
#include "foundation/i18n/unicode.h"
#include "msg_svc/endpoint_registry.h"
#include "qxtest/env_guard.h"
#include "qxtest/temp_dir.h"

namespace {

namespace reg = foundation::msg_svc::registry;
using foundation::i18n::to_string;
using foundation::i18n::to_ustring;
using qxtest::ChildProcess;

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, so
// callers compare contents without checking first that the file exists.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat looks at the entry itself, so a symlink counts as existing even when its target is gone. A
// socket file or fifo also counts. The checks below rely on this to see links and sockets rather
// than what they point to.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A Unix-domain socket file that stays after its descriptor is closed.
void makeSocketFile(const std::string& path)
{
    // Binding creates the socket's node in the filesystem. Closing the descriptor then leaves a
    // node that nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most sizeof-1 bytes keeps the zero-initialised last byte as the terminator. A
    // longer path is cut short.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << path;
    ::close(fd);
}

// The id of a process that has ended.
pid_t deadPid()
{
    ChildProcess child({"/bin/true"});
    const pid_t pid = child.pid();
    // Waiting reaps the child, so the returned id names no running process when the registry
    // checks its process files.
    child.wait();
    return pid;
}

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh scratch folder. The registry root points at a "root" folder below
        // it that does not exist yet, so no test sees another's records.
        scratch_ = qxtest::makeTempDir("qxmsr-test-");
        ASSERT_FALSE(scratch_.empty());
        root_ = scratch_ + "/root";
        env_.set("QX_MSG_SVC_TRANSPORT_DISCOVERY_ROOT", root_);
    }
    // Asserting the removal makes a tree left behind, for example by a lock that could not be
    // opened, fail the test.
    void TearDown() override
    {
        // Some tests lock folders; the removal opens them up.
        ASSERT_TRUE(qxtest::removeTree(scratch_));
    }
    // Creates an empty file (a process file).
    static void touch(const std::string& path) { std::ofstream file(path); }
    // A record folder made by hand: process files and endpoint files.
    std::string makeRecord(const std::string& name, const std::vector<std::string>& pidFiles,
                           const std::map<std::string, std::string>& endpoints)
    {
        ::mkdir(root_.c_str(), 0700);
        // Hand-made records use the same "veskar_endpoint_lookup_" prefix that the registry's
        // listing reports relative to the root. The unchecked mkdir of the root lets several
        // records share it.
        const std::string folder = root_ + "/veskar_endpoint_lookup_" + name;
        // EXPECT instead of ASSERT, because gtest's ASSERT macros only work in functions returning
        // void.
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
        for (const auto& p : pidFiles)
            touch(folder + "/" + p);
        for (const auto& e : endpoints)
            std::ofstream(folder + "/" + e.first + ".epf") << e.second;
        return folder;
    }
    std::unique_ptr<ChildProcess> publisher(const std::vector<std::string>& endpoints)
    {
        // The helper gets one TAG=ADDRESS argument per endpoint. An empty list still makes it
        // start a publisher, through getMyName, and run its start-up clean-up.
        std::vector<std::string> args{DISCOVERY_PUBLISHER};
        args.insert(args.end(), endpoints.begin(), endpoints.end());
        auto child = std::make_unique<ChildProcess>(args);
        const std::string ready = child->readLine();
        // rfind(x, 0) only tries position 0, so comparing with 0 is a starts-with check.
        EXPECT_EQ(ready.rfind("READY", 0), 0u) << ready;
        return child;
    }
    // Runs every lookup, which must neither throw nor find anything, and
    // returns what they wrote on standard error.
    static std::string lookupsFindNothing()
    {
        // Problems with the root must show up as messages on standard error, not as exceptions.
        // Capturing lets the caller check those messages.
        testing::internal::CaptureStderr();
        try {
            EXPECT_TRUE(reg::getAvailableServers().empty());
            EXPECT_TRUE(reg::getAvailableEndpoints().empty());
            EXPECT_EQ(reg::getEndpointAddress(u"t"), u"");
            EXPECT_TRUE(reg::detail::detectStaleFiles().empty());
        } catch (reg::detail::TransportDiscoveryException* e) {
            ADD_FAILURE() << "a lookup threw: " << e->what();
            delete e;
        }
        return testing::internal::GetCapturedStderr();
    }
    // What a publisher in a process of its own says first ("READY ..." or "FAILED ...").
    static std::string publishIn(const std::string& root)
    {
        // The local guard sets the root only for this call, so the child sees it while the
        // fixture's own setting stays in env_.
        qxtest::EnvGuard env;
        env.set("QX_MSG_SVC_TRANSPORT_DISCOVERY_ROOT", root);
        ChildProcess child({DISCOVERY_PUBLISHER, "t=addr"});
        const std::string first = child.readLine();
        // Only a publisher that printed READY waits for commands; the helper returns 1 right after
        // printing FAILED.
        if (first.rfind("READY", 0) == 0)
            child.send("quit");  // a refused one has ended already
        child.wait();
        return first;
    }
    std::vector<std::string> recordFolders()
    {
        std::vector<std::string> names;
        // Names come back as UTF-16 and are narrowed so they compare with the std::string paths
        // built here.
        for (const auto& s : reg::getAvailableServers())
            names.push_back(to_string(s));
        return names;
    }

    qxtest::EnvGuard env_;
    std::string scratch_;
    std::string root_;
};

TEST_F(DiscoveryTest, RootComesFromTheEnvironmentOrTheUser)
{
    // With the variable set, the root is taken exactly as given.
    EXPECT_EQ(reg::detail::getEndpointFilePath(), to_ustring(root_));
    // An empty variable counts as unset, so the root falls back to TMPDIR, the effective user's
    // name with "_edr", and fixed folders below it.
    env_.set("QX_MSG_SVC_TRANSPORT_DISCOVERY_ROOT", "");
    env_.set("TMPDIR", scratch_);
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_TRUE(me);
    EXPECT_EQ(reg::detail::getUserName(), to_ustring(me->pw_name));
    EXPECT_EQ(reg::detail::getEndpointFilePath(),
              to_ustring(scratch_ + "/" + me->pw_name + "_edr/veskar/K0415m/transport"));
}

// The default root's first folder lies in a folder everyone may write (here
// one like /tmp): another user who makes it first keeps this user from
// publishing there, and lookups find nothing; a root of this user's choice
// serves.
TEST_F(DiscoveryTest, ADefaultRootAnotherUserMadeFirstIsRefusedAndAChosenRootServes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder for another user (nobody); this runs as uid " << ::geteuid();
    // Mode 01777 makes the scratch folder writable by everyone and sticky, like a shared temporary
    // folder.
    ASSERT_EQ(::chmod(scratch_.c_str(), 01777), 0);
    env_.set("TMPDIR", scratch_);
    env_.set("QX_MSG_SVC_TRANSPORT_DISCOVERY_ROOT", "");
    const std::string taken = scratch_ + "/" + ::getpwuid(::geteuid())->pw_name + "_edr";
    ASSERT_EQ(::mkdir(taken.c_str(), 0755), 0);
    // The user's first folder under the default root now exists but belongs to uid/gid 65534, a
    // user other than this one, who ran as root.
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    // An empty root makes the child fall back to the default root under TMPDIR, where it must
    // refuse to publish.
    EXPECT_EQ(publishIn("").rfind("FAILED Transport Discovery exception(", 0), 0u);
    EXPECT_NE(lookupsFindNothing().find(taken + " belongs to another user"), std::string::npos);
    // A root chosen explicitly in the same scratch folder is not affected by the taken folder.
    EXPECT_EQ(publishIn(scratch_ + "/chosen").rfind("READY", 0), 0u);
}

TEST_F(DiscoveryTest, TagRule)
{
    // An empty tag is accepted. Otherwise a tag starts with an ASCII letter and continues with
    // letters, digits or underscores.
    for (const char16_t* good : {u"", u"Z", u"a1_b", u"svc"})
        EXPECT_NO_THROW(reg::detail::validateTag(good));
    // Each bad tag breaks one part of the rule: a digit or underscore first, a dash, a dot, a
    // space, or a letter outside ASCII. The exception's message is the tag itself.
    for (const char16_t* bad : {u"1abc", u"_x", u"a-b", u"a.b", u"a b", u"\u00e9"}) {
        try {
            reg::detail::validateTag(bad);
            ADD_FAILURE() << "accepted";
        } catch (const reg::detail::BadEndpointTagException& e) {
            EXPECT_EQ(e.getUnicodeMessage(), std::u16string(bad));
        }
    }
}

TEST_F(DiscoveryTest, NoRootMeansNothingPublished)
{
    // SetUp only sets the root's path, so the root does not exist here. Lookups then return empty
    // results instead of failing.
    EXPECT_TRUE(reg::getAvailableServers().empty());
    EXPECT_TRUE(reg::getAvailableEndpoints().empty());
    EXPECT_EQ(reg::getEndpointAddress(u"svc"), u"");
}

TEST_F(DiscoveryTest, PublishedInOneProcessFoundFromAnother)
{
    const std::string address = "domain_socket:/tmp/s1";
    auto child = publisher({"svc1=" + address, "a1_b=kind1:a1"});
    const auto folders = recordFolders();
    ASSERT_EQ(folders.size(), 1u);
    const std::string folder = root_ + "/" + folders[0];
    // Each publisher marks its folder with an empty "<pid>.pid" file that names its own process.
    EXPECT_TRUE(exists(folder + "/" + std::to_string(child->pid()) + ".pid"));
    EXPECT_EQ(slurp(folder + "/svc1.epf"), address);  // exactly the 21 bytes
    struct stat st {};
    ASSERT_EQ(::stat(root_.c_str(), &st), 0);
    // Both the root and the record folder are created with permissions for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Endpoints are listed sorted by tag, not in the order they were added.
    EXPECT_EQ(reg::getAvailableEndpoints(), (std::vector<std::u16string>{u"a1_b", u"svc1"}));
    EXPECT_EQ(reg::getEndpointAddress(u"svc1"), to_ustring(address));
    // Tags are matched case-sensitively.
    EXPECT_EQ(reg::getEndpointAddress(u"SVC1"), u"");
    // A normal exit takes the record folder along.
    child->send("quit");
    EXPECT_EQ(child->wait(), 0);
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(recordFolders().empty());
}

TEST_F(DiscoveryTest, KilledPublisherIsStaleAndLosesItsSocket)
{
    const std::string socketPath = scratch_ + "/s9";
    makeSocketFile(socketPath);
    auto child = publisher({"svc=domain_socket:" + socketPath});
    const auto folders = recordFolders();
    ASSERT_EQ(folders.size(), 1u);
    ::kill(child->pid(), SIGKILL);
    child->wait();
    // Readers skip the dead publisher's folder. The reading also deletes the unlistened socket
    // that its endpoint named.
    EXPECT_TRUE(recordFolders().empty());
    EXPECT_FALSE(exists(socketPath));
    EXPECT_TRUE(exists(root_ + "/" + folders[0]));  // until a publisher starts
    // So do folders that a dead publisher left half built.
    const std::string halfBuilt = root_ + "/.tmp_veskar_endpoint_lookup_0000-0000-0000-0000";
    ASSERT_EQ(::mkdir(halfBuilt.c_str(), 0700), 0);
    touch(halfBuilt + "/" + std::to_string(deadPid()) + ".pid");
    // A starting publisher, even with no endpoints, removes both the dead record and the
    // half-built folder. Its own folder is then the only one listed.
    auto next = publisher({});
    EXPECT_FALSE(exists(root_ + "/" + folders[0]));
    EXPECT_FALSE(exists(halfBuilt));
    EXPECT_EQ(recordFolders().size(), 1u);
}

// A server that took over the socket path of a dead publisher keeps its
// socket: neither readers nor a starting publisher delete it.
TEST_F(DiscoveryTest, ASocketSomeoneListensOnIsNeverDeleted)
{
    const std::string socketPath = scratch_ + "/s1";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // This socket is listened on, standing for a server that reuses the socket path of a dead
    // publisher.
    ASSERT_EQ(::listen(listener, 4), 0);
    const std::string abandoned = scratch_ + "/s2";
    makeSocketFile(abandoned);
    // The dead record names both the live socket and an abandoned one, so a single clean-up pass
    // must keep one and delete the other.
    makeRecord("dead", {std::to_string(deadPid()) + ".pid"},
               {{"svc", "domain_socket:" + socketPath}, {"old", "domain_socket:" + abandoned}});

    EXPECT_TRUE(recordFolders().empty());
    EXPECT_TRUE(exists(socketPath)) << "a reader deleted a live socket";
    EXPECT_FALSE(exists(abandoned));
    auto next = publisher({"svc=domain_socket:" + socketPath});
    EXPECT_TRUE(exists(socketPath)) << "a starting publisher deleted a live socket";
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connect shows the socket not only exists but is still served by the same listener.
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(client);
    ::close(listener);
}

// A publisher builds its folder under a name that carries its process id;
// another publisher's start-up clean-up removes it only once that process
// is gone, also while the folder is still empty.
TEST_F(DiscoveryTest, AFolderBeingBuiltIsKeptWhileItsBuilderLives)
{
    ::mkdir(root_.c_str(), 0700);
    // A ".tmp_" folder whose suffix is this test's own pid stands for a live publisher still
    // building. The second has a dead pid.
    const std::string building =
        root_ + "/.tmp_veskar_endpoint_lookup_1111-1111-1111-1111." + std::to_string(::getpid());
    const std::string orphan = root_ + "/.tmp_veskar_endpoint_lookup_2222-2222-2222-2222." + std::to_string(deadPid());
    ASSERT_EQ(::mkdir(building.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(orphan.c_str(), 0700), 0);
    // The publisher's start-up clean-up runs before readLine returns READY, so the checks below
    // see its result.
    auto child = publisher({});
    EXPECT_TRUE(exists(building)) << "a live publisher's folder was removed while it was being built";
    EXPECT_FALSE(exists(orphan));
}

TEST_F(DiscoveryTest, ProcessFilesDecideWhetherAFolderIsLive)
{
    const std::string self = std::to_string(::getpid());
    const std::string dead = std::to_string(deadPid());
    struct Case {
        const char* name;
        std::vector<std::string> pidFiles;
        bool live;
    };
    // A folder is listed only when it has at least one process file and every one names a running
    // process. In "mixed", one dead pid beside the live one is enough to drop it. "+<pid>" parses
    // as the same pid, while letters, a bare dash, zero and negatives never count.
    const Case cases[] = {
        {"own", {self + ".pid"}, true},
        {"plus", {"+" + self + ".pid"}, true},
        {"dead", {dead + ".pid"}, false},
        {"mixed", {self + ".pid", dead + ".pid"}, false},
        {"none", {}, false},
        {"letters", {"abc.pid"}, false},
        {"dash", {"-.pid"}, false},
        {"zero", {"0.pid"}, false},
        {"negative", {"-5.pid"}, false},
    };
    for (const auto& c : cases)
        makeRecord(c.name, c.pidFiles, {{"t", "x"}});
    const auto folders = recordFolders();
    for (const auto& c : cases) {
        const bool listed =
            std::find(folders.begin(), folders.end(), std::string("veskar_endpoint_lookup_") + c.name) != folders.end();
        EXPECT_EQ(listed, c.live) << c.name;
    }
}

TEST_F(DiscoveryTest, ListingOrderIsOldestFirstThenByName)
{
    const std::string self = std::to_string(::getpid()) + ".pid";
    const std::string b = makeRecord("b", {self}, {{"x", "from_b"}});
    const std::string a = makeRecord("a", {self}, {{"x", "from_a"}});
    const std::string c = makeRecord("c", {self}, {{"x", "from_c"}});
    // utimensat with flag 0 sets the access and modification times of each folder. b gets time
    // 100, while a and c share time 200.
    const timespec older[2] = {{100, 0}, {100, 0}};
    const timespec newer[2] = {{200, 0}, {200, 0}};
    ::utimensat(AT_FDCWD, b.c_str(), older, 0);
    ::utimensat(AT_FDCWD, a.c_str(), newer, 0);
    ::utimensat(AT_FDCWD, c.c_str(), newer, 0);
    // The oldest folder comes first: b at time 100. a and c tie at 200 and are ordered by name, so
    // b, a, c.
    EXPECT_EQ(recordFolders(), (std::vector<std::string>{"veskar_endpoint_lookup_b", "veskar_endpoint_lookup_a",
                                                         "veskar_endpoint_lookup_c"}));
    // All three folders publish "x"; the lookup takes the first folder in listing order.
    EXPECT_EQ(reg::getEndpointAddress(u"x"), u"from_b");
}

TEST_F(DiscoveryTest, ReadersTakeTheFirstWordOfABoundedRegularFile)
{
    const std::string self = std::to_string(::getpid()) + ".pid";
    // "  kind1:a1 extra\n" yields "kind1:a1": leading spaces are skipped and reading stops at the
    // first blank.
    const std::string folder = makeRecord("live", {self}, {{"words", "  kind1:a1 extra\n"}, {"empty", ""}});
    ASSERT_EQ(::mkfifo((folder + "/fifo.epf").c_str(), 0600), 0);
    {
        // A huge (sparse) file: only its start is read.
        const int fd = ::open((folder + "/big.epf").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(::write(fd, "addr1 ", 6), 6);
        // ftruncate to 1<<32 bytes makes a 4 GiB sparse file after the 6 written bytes. Reading it
        // whole would be far too large.
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 32), 0);
        ::close(fd);
    }
    ASSERT_EQ(::symlink((folder + "/words.epf").c_str(), (folder + "/link.epf").c_str()), 0);
    EXPECT_EQ(reg::getEndpointAddress(u"words"), u"kind1:a1");
    EXPECT_EQ(reg::getEndpointAddress(u"big"), u"addr1");
    EXPECT_EQ(reg::getEndpointAddress(u"fifo"), u"");  // no hang
    EXPECT_EQ(reg::getEndpointAddress(u"link"), u"");  // not followed
    EXPECT_EQ(reg::getEndpointAddress(u"empty"), u"");
    // Listing goes by file names alone, so unreadable endpoints, the fifo and the link, still
    // appear, sorted by tag.
    EXPECT_EQ(reg::getAvailableEndpoints(),
              (std::vector<std::u16string>{u"big", u"empty", u"fifo", u"link", u"words"}));
}

TEST_F(DiscoveryTest, StaleCleanupDeletesOnlyOwnSocketFiles)
{
    const std::string own = scratch_ + "/own.sock";
    const std::string plain = scratch_ + "/plain";
    const std::string viaLink = scratch_ + "/real/s.sock";
    ::mkdir((scratch_ + "/real").c_str(), 0700);
    makeSocketFile(own);
    makeSocketFile(viaLink);
    std::ofstream(plain) << "keep";
    ASSERT_EQ(::symlink((scratch_ + "/real").c_str(), (scratch_ + "/linked").c_str()), 0);
    // Of the five endpoints, only "a" names a socket file directly at a real path. "b" names a
    // plain file, "c" goes through a symlinked folder, "d" has no path and "e" has another kind.
    // So only own.sock is deleted.
    makeRecord("dead", {std::to_string(deadPid()) + ".pid"},
               {{"a", "domain_socket:" + own},
                {"b", "domain_socket:" + plain},
                {"c", "domain_socket:" + scratch_ + "/linked/s.sock"},
                {"d", "domain_socket"},
                {"e", "other:" + own}});
    // detectStaleFiles returns the full path of each stale record folder it found.
    EXPECT_EQ(reg::detail::detectStaleFiles(),
              std::vector<std::u16string>{to_ustring(root_ + "/veskar_endpoint_lookup_dead")});
    EXPECT_FALSE(exists(own));
    EXPECT_TRUE(exists(plain));
    EXPECT_TRUE(exists(viaLink));
}

TEST_F(DiscoveryTest, LinkedRecordFoldersAreSkipped)
{
    const std::string socketPath = scratch_ + "/keep.sock";
    makeSocketFile(socketPath);
    const std::string elsewhere = scratch_ + "/elsewhere";
    ::mkdir(elsewhere.c_str(), 0700);
    touch(elsewhere + "/" + std::to_string(deadPid()) + ".pid");
    std::ofstream(elsewhere + "/x.epf") << "domain_socket:" << socketPath;
    ::mkdir(root_.c_str(), 0700);
    // The record entry is itself a symlink to a folder with a dead process. It is neither listed
    // nor treated as stale, so the socket it names survives.
    ASSERT_EQ(::symlink(elsewhere.c_str(), (root_ + "/veskar_endpoint_lookup_link").c_str()), 0);
    EXPECT_TRUE(recordFolders().empty());
    EXPECT_TRUE(exists(socketPath));
    EXPECT_TRUE(reg::detail::detectStaleFiles().empty());
}

// A link on the way to the root is followed when only root or this user can
// change it: the link is theirs or ours, and so is the folder holding it,
// which nobody else may write (unless sticky). Anything else is refused:
// publishing throws, lookups find nothing and say why once.
TEST_F(DiscoveryTest, LinksOnTheWayToTheRoot)
{
    const std::string self = std::to_string(::getpid()) + ".pid";
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        // holder's mode is applied with chmod after mkdir, because mkdir's mode is reduced by the
        // umask.
        std::string holder;  // the folder that holds the link, made with `mode`
        mode_t mode;
        std::string target;   // of the link `holder`/link
        bool nobodys;         // the link belongs to another user
        std::string refused;  // the folder named when refused, "" when followed
    };
    const std::string s = scratch_;
    ::mkdir((s + "/real").c_str(), 0700);
    // In a sticky folder open to all, only the link's owner can replace it, so the link is
    // followed. Without the sticky bit, or with group write (setgid does not help), the holder is
    // named. A foreign link or a loop names the link itself.
    const Case cases[] = {
        {"ours, relative", s + "/a", 0700, "../real", false, ""},
        {"ours, absolute", s + "/b", 0755, s + "/real", false, ""},
        {"ours, to a link of ours", s + "/c", 0700, s + "/a/link", false, ""},
        {"ours, in a sticky folder open to all", s + "/d", 01777, s + "/real", false, ""},
        {"ours, in a folder open to all", s + "/e", 0777, s + "/real", false, s + "/e"},
        {"ours, in a folder open to the group (setgid)", s + "/f", 02775, s + "/real", false, s + "/f"},
        {"another user's", s + "/g", 0700, s + "/real", true, s + "/g/link"},
        {"another user's, in a sticky folder", s + "/h", 01777, s + "/real", true, s + "/h/link"},
        {"a loop", s + "/i", 0700, s + "/i/link", false, s + "/i/link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases needing another user's link are skipped when not running as root.
        if (c.nobodys && !root)
            continue;  // only root can hand a link to another user
        ASSERT_EQ(::mkdir(c.holder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(c.holder.c_str(), c.mode), 0);
        const std::string link = c.holder + "/link";
        ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
        if (c.nobodys) {
            // lchown changes the link itself, not the folder it leads to.
            ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        }
        // The root lies below the link, so every lookup and publish has to pass through it.
        root_ = link + "/transport";
        env_.set("QX_MSG_SVC_TRANSPORT_DISCOVERY_ROOT", root_);
        if (c.refused.empty()) {
            // The helper's READY line carries the first tag of its folder, here its only tag "t".
            EXPECT_EQ(publishIn(root_), "READY t");
            // Published where the link leads; found through it.
            auto child = publisher({"t=addr"});
            EXPECT_TRUE(exists(s + "/real/transport"));
            EXPECT_EQ(reg::getEndpointAddress(u"t"), u"addr");
            EXPECT_EQ(recordFolders().size(), 1u);
            child->send("quit");
            child->wait();
            continue;
        }
        const std::string first = publishIn(root_);
        EXPECT_EQ(first.rfind("FAILED Transport Discovery exception(The discovery folder " + c.refused + " ", 0), 0u)
            << first;
        // Refusal messages end with "): " followed by the refused folder, checked from the
        // message's last characters.
        EXPECT_EQ(first.substr(first.size() - c.refused.size() - 3), "): " + c.refused) << first;
        // A record left from before the way became unsafe is not read.
        if (c.target != link)  // a loop leads nowhere
            makeRecord(std::string("old_") + c.holder.substr(c.holder.size() - 1), {self}, {{"t", "addr"}});
        const std::string said = lookupsFindNothing();
        EXPECT_EQ(said.rfind("qxmsr: The discovery folder " + c.refused + " ", 0), 0u) << said;
        // Several lookups in one call hit the same refusal, yet it is reported once.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;  // once for the same reason
        // Within the same process, a later run of lookups says nothing more for a reason it
        // already reported.
        EXPECT_TRUE(lookupsFindNothing().empty());
    }
}

TEST_F(DiscoveryTest, FoldersOfOtherUsersAreLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    const std::string socketPath = scratch_ + "/theirs.sock";
    makeSocketFile(socketPath);
    const std::string folder =
        makeRecord("foreign", {std::to_string(deadPid()) + ".pid"}, {{"x", "domain_socket:" + socketPath}});
    // The record folder is handed to uid/gid 65534, so it belongs to another user despite its dead
    // process file.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(recordFolders().empty());
    EXPECT_TRUE(exists(socketPath));
    auto child = publisher({});  // its start-up clean-up leaves the folder
    EXPECT_TRUE(exists(folder));
    child->send("quit");
    child->wait();

    // A root owned by another user is refused as well.
    ASSERT_EQ(::chown(root_.c_str(), 65534, 65534), 0);
    // With the root itself foreign, lookups report it, and the helper below prints FAILED instead
    // of READY.
    EXPECT_NE(lookupsFindNothing().find(root_ + " belongs to another user"), std::string::npos);
    ChildProcess refused({DISCOVERY_PUBLISHER, "t=a"});
    EXPECT_EQ(refused.readLine().rfind("FAILED Transport Discovery exception(", 0), 0u);
}

// Whoever can write a folder above the root can rename the root away: every
// folder on the way must be ours or root's and closed to others unless sticky.
TEST_F(DiscoveryTest, FoldersAboveTheRootThatOthersCanChangeAreRefused)
{
    struct Case {
        const char* what;
        mode_t mode;
        bool nobodys;
        bool refused;
    };
    const bool root = ::geteuid() == 0;
    int n = 0;
    // The parent lies two folders above the root. Private and sticky-open parents are accepted,
    // while group or world write, even with setgid, and foreign ownership are refused.
    for (const Case& c :
         {Case{"private", 0700, false, false}, Case{"sticky, open to all", 01777, false, false},
          Case{"open to all", 0777, false, true}, Case{"open to the group", 0770, false, true},
          Case{"open to the group, setgid", 02770, false, true}, Case{"another user's", 0755, true, true}}) {
        SCOPED_TRACE(c.what);
        if (c.nobodys && !root)
            continue;  // only root can hand a folder to another user
        const std::string parent = scratch_ + "/parent" + std::to_string(++n);
        ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
        if (c.nobodys) {
            ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
        }
        root_ = parent + "/veskar/transport";
        env_.set("QX_MSG_SVC_TRANSPORT_DISCOVERY_ROOT", root_);
        ChildProcess child({DISCOVERY_PUBLISHER, "t=addr"});
        const std::string first = child.readLine();
        if (c.refused) {
            EXPECT_EQ(first.rfind("FAILED Transport Discovery exception(The discovery folder " + parent + " ", 0), 0u)
                << first;
            EXPECT_EQ(first.substr(first.size() - parent.size() - 3), "): " + parent);
            // A refused publisher creates nothing below the unsafe parent.
            EXPECT_FALSE(exists(parent + "/veskar"));
            ::mkdir((parent + "/veskar").c_str(), 0700);
            makeRecord("old", {std::to_string(::getpid()) + ".pid"}, {{"t", "addr"}});
            // Records made by hand under an unsafe parent are still ignored, and the lookup says
            // why.
            EXPECT_EQ(lookupsFindNothing().rfind("qxmsr: The discovery folder " + parent + " ", 0), 0u);
        } else {
            EXPECT_EQ(first, "READY t");
            EXPECT_EQ(reg::getEndpointAddress(u"t"), u"addr");
            child.send("quit");
        }
        child.wait();  // a refused publisher has ended already
    }
}

TEST_F(DiscoveryTest, PublisherLifeCycle)
{
    // EXPECT_EXIT runs the block in a child process, so the publisher it starts belongs to that
    // child. Each exit code marks the step that failed. A second add of a tag fails and keeps the
    // first file. An empty address is accepted. The name becomes "a", the tag sorting first, not
    // the first one added. A malformed tag makes removal return false. After termination, adds and
    // removes fail and the name is empty.
    EXPECT_EXIT(
        {
            // First call: the folder and its process file appear, no tag yet.
            if (reg::getMyName() != u"")
                std::exit(1);
            const auto folders = reg::getAvailableServers();
            if (folders.size() != 1)
                std::exit(2);
            const std::string folder = root_ + "/" + to_string(folders[0]);
            if (!exists(folder + "/" + std::to_string(::getpid()) + ".pid"))
                std::exit(3);
            if (!reg::addEndpoint(u"b", u"first"))
                std::exit(4);
            if (reg::addEndpoint(u"b", u"second"))
                std::exit(5);
            if (slurp(folder + "/b.epf") != "first")
                std::exit(6);
            try {
                // A bad tag is thrown by value and caught by reference here, unlike
                // TransportDiscoveryException, which comes as a pointer.
                reg::addEndpoint(u"1abc", u"x");
                std::exit(7);
            } catch (const reg::detail::BadEndpointTagException& e) {
                if (e.getUnicodeMessage() != u"1abc")
                    std::exit(8);
            }
            if (!reg::addEndpoint(u"a", u""))
                std::exit(9);
            if (reg::getMyName() != u"a")
                std::exit(10);
            if (reg::removeEndpoint(u"a.b"))
                std::exit(11);
            if (!reg::removeEndpoint(u"a") || exists(folder + "/a.epf"))
                std::exit(12);
            reg::terminateEndpointPublisher();
            if (exists(folder))
                std::exit(13);
            if (reg::addEndpoint(u"c", u"x") || reg::getMyName() != u"" || reg::removeEndpoint(u"b"))
                std::exit(14);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
