// The sales journal's file on its own: sales in the order made and their
// marks, the limit of waiting sales, the people kept with their figures, a
// process killed (SIGKILL) while it appends, and a disk that fills up or
// turns read-only under it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t TODAY = 20261222;
constexpr int32_t YESTERDAY = 20261221;

std::string temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "cuptally-journal-XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

journal_sale sale_of(int n, const char *uid, int64_t cents = 50, int32_t day = TODAY) {
    journal_sale s = {};
    snprintf(s.key, sizeof s.key, "%032x", n);
    snprintf(s.uid, sizeof s.uid, "%s", uid);
    s.price_cents = cents;
    s.made = 1800000000 + n;
    s.day = day;
    return s;
}

class Journal : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = temp_folder();
        ASSERT_FALSE(dir.empty());
        path = dir + "/state/sales.sqlite";
        ASSERT_EQ(journal_open(path.c_str(), &link), 0u);
    }
    void TearDown() override {
        journal_close(link);
        fs::remove_all(dir);
    }
    std::vector<journal_sale> waiting_in_order() {
        // Read through a second link, as the sender does.
        journal_link *reader = nullptr;
        EXPECT_EQ(journal_open(path.c_str(), &reader), 0u);
        std::vector<journal_sale> found;
        journal_sale s;
        while (journal_next(reader, &s) == 0) {
            found.push_back(s);
            journal_mark(reader, s.seq, JOURNAL_DELIVERED, 1);
        }
        journal_close(reader);
        return found;
    }
    std::string dir, path;
    journal_link *link = nullptr;
};

TEST_F(Journal, SalesComeOutOldestFirstUntilMarked) {
    uint32_t waiting = 0;
    for (int n = 1; n <= 3; n++) {
        journal_sale s = sale_of(n, n == 2 ? "asmith" : "jdoe");
        ASSERT_EQ(journal_append(link, &s, 100, &waiting), 0u);
        EXPECT_EQ(waiting, static_cast<uint32_t>(n));
    }
    journal_sale next = {};
    ASSERT_EQ(journal_next(link, &next), 0u);
    EXPECT_EQ(std::string(next.key), sale_of(1, "jdoe").key);
    // Not marked: the same one again, as after a lost answer.
    journal_sale again = {};
    ASSERT_EQ(journal_next(link, &again), 0u);
    EXPECT_EQ(again.seq, next.seq);
    ASSERT_EQ(journal_mark(link, next.seq, JOURNAL_DELIVERED, 1800000100), 0u);
    ASSERT_EQ(journal_next(link, &next), 0u);
    EXPECT_EQ(std::string(next.uid), "asmith");
    EXPECT_EQ(next.price_cents, 50);
    EXPECT_EQ(next.made, 1800000002);
    ASSERT_EQ(journal_mark(link, next.seq, JOURNAL_REFUSED, 1800000100), 0u);
    ASSERT_EQ(journal_waiting(link, &waiting), 0u);
    EXPECT_EQ(waiting, 1u);
    ASSERT_EQ(journal_next(link, &next), 0u);
    ASSERT_EQ(journal_mark(link, next.seq, JOURNAL_DELIVERED, 1800000100), 0u);
    EXPECT_EQ(journal_next(link, &next), ERROR_NOT_FOUND);
    // Settled sales are dropped only once they are old.
    ASSERT_EQ(journal_prune(link, 1800000100), 0u);
    journal_sale dup = sale_of(1, "jdoe");
    EXPECT_NE(journal_append(link, &dup, 100, &waiting), 0u) << "a key is kept while not pruned";
    ASSERT_EQ(journal_prune(link, 1800000101), 0u);
    EXPECT_EQ(journal_append(link, &dup, 100, &waiting), 0u);
}

TEST_F(Journal, TheLimitRefusesASaleAndKeepsTheRest) {
    uint32_t waiting = 0;
    for (int n = 1; n <= 2; n++) {
        journal_sale s = sale_of(n, "jdoe");
        ASSERT_EQ(journal_append(link, &s, 2, &waiting), 0u);
    }
    journal_sale over = sale_of(3, "jdoe");
    EXPECT_EQ(journal_append(link, &over, 2, &waiting), JOURNAL_ERROR_LIMIT);
    ASSERT_EQ(journal_waiting(link, &waiting), 0u);
    EXPECT_EQ(waiting, 2u);
    // Once one is delivered there is room again.
    journal_sale first = {};
    ASSERT_EQ(journal_next(link, &first), 0u);
    ASSERT_EQ(journal_mark(link, first.seq, JOURNAL_DELIVERED, 1), 0u);
    EXPECT_EQ(journal_append(link, &over, 2, &waiting), 0u);
    EXPECT_EQ(waiting, 2u);
}

TEST_F(Journal, KeptFiguresCountTheWaitingSales) {
    // The server said: 10.00, two cups today, the last one at 1800000000.
    journal_person found = {};
    found.tag = 0x80000001u;
    snprintf(found.uid, sizeof found.uid, "jdoe");
    snprintf(found.first, sizeof found.first, "John");
    snprintf(found.last, sizeof found.last, "Doe");
    found.figures_known = true;
    found.balance_cents = 1000;
    found.cups_today = 2;
    found.last_cup = journal_filetime(1800000000);
    uint32_t waiting = 0;
    // Two sales of the drinker wait (one from yesterday), one of another.
    journal_sale a = sale_of(1, "jdoe", 50, YESTERDAY);
    journal_sale b = sale_of(2, "jdoe", 45);
    journal_sale c = sale_of(3, "asmith", 50);
    for (journal_sale *s : {&a, &b, &c})
        ASSERT_EQ(journal_append(link, s, 100, &waiting), 0u);
    journal_person kept = {};
    ASSERT_EQ(journal_remember(link, &found, TODAY, &kept), 0u);
    EXPECT_EQ(kept.balance_cents, 1000 - 95);
    EXPECT_EQ(kept.cups_today, 3);
    EXPECT_EQ(kept.last_cup, journal_filetime(b.made));

    // A sale made now counts into what is kept, as the server will.
    journal_sale d = sale_of(4, "jdoe", 50);
    ASSERT_EQ(journal_append(link, &d, 100, &waiting), 0u);
    journal_person recalled = {};
    ASSERT_EQ(journal_recall_tag(link, 0x80000001u, TODAY, &recalled), 0u);
    EXPECT_STREQ(recalled.uid, "jdoe");
    EXPECT_STREQ(recalled.first, "John");
    EXPECT_TRUE(recalled.figures_known);
    EXPECT_EQ(recalled.balance_cents, 1000 - 145);
    EXPECT_EQ(recalled.cups_today, 4);
    EXPECT_EQ(recalled.last_cup, journal_filetime(d.made));
    // Tomorrow none of them is a cup of today.
    ASSERT_EQ(journal_recall_uid(link, "jdoe", TODAY + 1, &recalled), 0u);
    EXPECT_EQ(recalled.cups_today, 0);
    EXPECT_EQ(recalled.balance_cents, 1000 - 145);

    // Names without figures keep the figures kept before.
    journal_person names = found;
    names.figures_known = false;
    snprintf(names.first, sizeof names.first, "Johnny");
    ASSERT_EQ(journal_remember(link, &names, TODAY, &kept), 0u);
    ASSERT_EQ(journal_recall_tag(link, 0x80000001u, TODAY, &recalled), 0u);
    EXPECT_STREQ(recalled.first, "Johnny");
    EXPECT_EQ(recalled.balance_cents, 1000 - 145);

    ASSERT_EQ(journal_forget_tag(link, 0x80000001u), 0u);
    EXPECT_EQ(journal_recall_tag(link, 0x80000001u, TODAY, &recalled), ERROR_NOT_FOUND);
    EXPECT_EQ(journal_recall_tag(link, 42, TODAY, &recalled), ERROR_NOT_FOUND);
}

TEST_F(Journal, AFileThatIsNoJournalIsRefused) {
    std::string other = dir + "/garbage.sqlite";
    FILE *f = fopen(other.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 4096; i++)
        fputc('x', f);
    fclose(f);
    journal_link *bad = nullptr;
    EXPECT_EQ(journal_open(other.c_str(), &bad), JOURNAL_ERROR_CORRUPT);
    EXPECT_EQ(bad, nullptr);
    // Only the kiosk's user may read it.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir + "/state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A child appends as fast as it can and says each sale it was told is on
// disk; it is killed at a random moment. Every sale it was told of is in the
// journal afterwards, once, in order; nothing else but perhaps the one in
// hand at the kill.
TEST_F(Journal, AKillLosesNoSaleThatWasConfirmed) {
    for (int round = 0; round < 4; round++) {
        int pipe_fd[2];
        ASSERT_EQ(pipe(pipe_fd), 0);
        int base = round * 100000;
        pid_t child = fork();
        if (child == 0) {
            close(pipe_fd[0]);
            journal_link *own = nullptr;
            if (journal_open(path.c_str(), &own) != 0)
                _exit(2);
            for (int n = base + 1;; n++) {
                journal_sale s = sale_of(n, "jdoe");
                if (journal_append(own, &s, 1000000, nullptr) != 0)
                    _exit(3);
                if (write(pipe_fd[1], &n, sizeof n) != sizeof n)
                    _exit(4);
            }
        }
        close(pipe_fd[1]);
        // The kill comes after the first sale was told, however slowly a
        // loaded machine opened the journal, and then at a moment of its own.
        std::vector<int> confirmed;
        int n = 0;
        if (read(pipe_fd[0], &n, sizeof n) == sizeof n)
            confirmed.push_back(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + 37 * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
        while (read(pipe_fd[0], &n, sizeof n) == sizeof n)
            confirmed.push_back(n);
        close(pipe_fd[0]);
        ASSERT_FALSE(confirmed.empty()) << "the child told no sale";

        std::vector<journal_sale> found = waiting_in_order();
        ASSERT_GE(found.size(), confirmed.size());
        ASSERT_LE(found.size(), confirmed.size() + 1) << "more than the sale in hand at the kill";
        for (size_t i = 0; i < confirmed.size(); i++)
            ASSERT_EQ(std::string(found[i].key), sale_of(confirmed[i], "jdoe").key) << i;
    }
}

// Runs body in a child with a private mount namespace and a small tmpfs at
// folder: the machine's mounts are never touched, and the child's end takes
// the mount with it. The child's exit status, or -1 where mounting is not
// allowed (no privilege): the caller then uses the file-size limit.
int in_small_tmpfs(const std::string &folder, const char *size,
                   int (*body)(const std::string &, DWORD)) {
    pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()))
            _exit(100);
        _exit(body(folder, JOURNAL_ERROR_DISK_FULL));
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        return 99;
    return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

// Fills the journal until a sale is refused: the refusal is the disk's,
// every sale taken before is still there, and the journal works again once
// there is room. Exit 0 when all held.
int fill_until_refused(const std::string &folder, DWORD refusal) {
    std::string file = folder + "/sales.sqlite";
    journal_link *own = nullptr;
    if (journal_open(file.c_str(), &own) != 0)
        return 2;
    int taken = 0;
    DWORD err = 0;
    for (int n = 1; n < 200000; n++) {
        journal_sale s = sale_of(n, "jdoe");
        err = journal_append(own, &s, 1000000, nullptr);
        if (err != 0)
            break;
        taken = n;
    }
    if (err != refusal) {
        fprintf(stderr, "refused with %u after %d sales\n", static_cast<unsigned>(err), taken);
        return 3;
    }
    uint32_t waiting = 0;
    if (journal_waiting(own, &waiting) != 0 || waiting != static_cast<uint32_t>(taken))
        return 4;
    journal_close(own);
    // Room again (the tmpfs grows, or the limit goes): the same file takes
    // sales, and holds every one taken before.
    rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT, "size=64m") != 0 &&
        setrlimit(RLIMIT_FSIZE, &unlimited) != 0)
        return 5;
    if (journal_open(file.c_str(), &own) != 0)
        return 6;
    journal_sale more = sale_of(taken + 1, "jdoe");
    if (journal_append(own, &more, 1000000, &waiting) != 0 ||
        waiting != static_cast<uint32_t>(taken + 1))
        return 7;
    // Read-only under the open journal: refused with a number, not taken.
    if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
        journal_sale ro = sale_of(taken + 2, "jdoe");
        err = journal_append(own, &ro, 1000000, nullptr);
        if (err == 0)
            return 8;
        mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT, "size=64m");
        if (journal_waiting(own, &waiting) != 0 || waiting != static_cast<uint32_t>(taken + 1))
            return 9;
    }
    journal_close(own);
    return taken > 10 ? 0 : 10;
}

// Both ways a disk runs out: a small tmpfs (where this process may mount
// one) and the process's file-size limit, which cuts the write short (EFBIG,
// an I/O error rather than a full disk).
TEST_F(Journal, AFullDiskRefusesTheSaleAndKeepsTheRest) {
    std::string small = dir + "/small";
    fs::create_directories(small);
    int mounted = in_small_tmpfs(small, "1m", fill_until_refused);
    if (mounted == -1)
        printf("no tmpfs here (mount not permitted): the file-size limit alone\n");
    else
        EXPECT_EQ(mounted, 0) << "tmpfs: the step that failed (see fill_until_refused)";

    std::string limited = dir + "/limited";
    fs::create_directories(limited);
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {1024 * 1024, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(fill_until_refused(limited, ERROR_IO_DEVICE));
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "file-size limit: the step that failed " << WEXITSTATUS(status);
}

} // namespace

// A process with two links open (the kiosk's screen and its sender), and
// another process that opens the journal, counts and leaves (a reader of
// the journal, a test): the later commits of the first are still seen by
// a third look. Opening the second link once dropped the first's locks, so
// the leaving process took itself for the last one and deleted the WAL,
// and every later sale and mark stayed where nobody else could see them.
TEST(JournalPeers, AReaderThatLeavesTakesNothingWithIt) {
    std::string dir = temp_folder();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/state/sales.sqlite";
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t kiosk = fork();
    if (kiosk == 0) {
        // No link of the parent's exists before the fork: both processes
        // start clean.
        close(ready[0]);
        close(go[1]);
        journal_link *screen = nullptr, *sender = nullptr;
        if (journal_open(path.c_str(), &screen) != 0)
            _exit(2);
        journal_sale first = sale_of(1, "jdoe");
        if (journal_append(screen, &first, 100, nullptr) != 0)
            _exit(3);
        if (journal_open(path.c_str(), &sender) != 0)
            _exit(4);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
            _exit(5);
        journal_sale second = sale_of(2, "jdoe");
        if (journal_append(screen, &second, 100, nullptr) != 0)
            _exit(6);
        if (journal_mark(sender, first.seq, JOURNAL_DELIVERED, 1) != 0)
            _exit(7);
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 0)
            _exit(8);
        journal_close(sender);
        journal_close(screen);
        _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    auto count_and_leave = [&]() {
        journal_link *peer = nullptr;
        uint32_t waiting = UINT32_MAX;
        EXPECT_EQ(journal_open(path.c_str(), &peer), 0u);
        if (peer != nullptr) {
            EXPECT_EQ(journal_waiting(peer, &waiting), 0u);
        }
        journal_close(peer);
        return waiting;
    };
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(count_and_leave(), 1u);
    ASSERT_EQ(write(go[1], &c, 1), 1);
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // The first delivered, the second waiting: as the kiosk's own links see it.
    EXPECT_EQ(count_and_leave(), 1u);
    journal_link *look = nullptr;
    ASSERT_EQ(journal_open(path.c_str(), &look), 0u);
    journal_sale next = {};
    ASSERT_EQ(journal_next(look, &next), 0u);
    EXPECT_EQ(std::string(next.key), sale_of(2, "jdoe").key);
    journal_close(look);
    close(go[1]);
    int status = 0;
    waitpid(kiosk, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(ready[0]);
    fs::remove_all(dir);
}
