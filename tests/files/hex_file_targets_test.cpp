// Where a firmware image is stored to and loaded from, beyond plain files:
// links, FIFOs, terminals, descriptors, files the user may not write, names
// at the length limit, inputs that never end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <thread>

#include "files/hex_file.h"
#include "files/package_test_util.h"

namespace sparvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteText;

// A valid Intel HEX text: one data record that places 0x11 at address 0, then the end-of-file
// record; the FIFO test checks that byte after loading.
const std::string kGood = ":0100000011EE\n:00000001FF\n";

// A small image with one byte of data.
struct SmallImage : THexFile {
  // A 0x40-byte image where only byte 3 differs from 0xFF, so its stored text is short; the
  // terminal test expects that text to begin with the segment record ":020000020000FC".
  SmallImage() : THexFile(0x40) { data[3] = 0x42; }
};

// Reads a descriptor to its end.
std::string Drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

bool IsMode(const std::string& path, mode_t kind) {
  struct stat st;
  // lstat, not stat, so a symbolic link reports S_IFLNK itself rather than its target's type; a
  // path that does not exist gives false.
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

struct LinkCase {
  const char* what;
  // A leading "{dir}" is replaced with the temporary folder's path, which makes the link absolute.
  std::string linkText;  // what the link holds; {dir} for the folder
  const char* file;      // the file that ends up holding the image
  bool fileExists;
};

TEST(HexStoreTargets, LinksAreFollowedToTheFile) {
  // link2.hex always points to fw.hex, so "link to a link" resolves through two links; in the last
  // case link.hex dangles and storing must create new.hex through it.
  const LinkCase cases[] = {
      {"relative link", "fw.hex", "fw.hex", true},
      {"absolute link", "{dir}/fw.hex", "fw.hex", true},
      {"link to a link", "link2.hex", "fw.hex", true},
      {"link to a file not there yet", "new.hex", "new.hex", false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.fileExists) {
      WriteText(dir.File(c.file), "old\n");
      // An unusual mode, so the check at the end shows that the stored file kept the old
      // permissions rather than taking new defaults.
      ASSERT_EQ(chmod((dir.File(c.file)).c_str(), 0604), 0);
    }
    ASSERT_EQ(symlink("fw.hex", (dir.File("link2.hex")).c_str()), 0);
    std::string text = c.linkText;
    // rfind at position 0 matches only a prefix; substr(5) drops the five characters of "{dir}",
    // so "{dir}/fw.hex" becomes the folder path followed by "/fw.hex".
    if (text.rfind("{dir}", 0) == 0) text = dir.Path() + text.substr(5);
    ASSERT_EQ(symlink(text.c_str(), (dir.File("link.hex")).c_str()), 0);
    SmallImage img;
    ASSERT_EQ(img.StoreHex(dir.File("link.hex")), 0) << img.hexDetail;
    // The link must still be a link and its target a regular file: storing must not replace the
    // link with a plain file.
    EXPECT_TRUE(IsMode(dir.File("link.hex"), S_IFLNK));
    EXPECT_TRUE(IsMode(dir.File(c.file), S_IFREG));
    EXPECT_EQ(ReadFile(dir.File(c.file)), img.HexText());
    struct stat st;
    ASSERT_EQ(stat((dir.File(c.file)).c_str(), &st), 0);
    if (c.fileExists) {
      EXPECT_EQ(st.st_mode & 0777, 0604u) << "keeps its permissions";
    }
  }
}

TEST(HexStoreTargets, FifoIsWrittenInPlace) {
  TempDir dir;
  const std::string fifo = dir.File("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // Opening a FIFO for reading blocks until a writer opens it, so the reader runs on its own
  // thread while StoreHex opens the FIFO for writing; the join comes before the checks so that got
  // is complete.
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    got = Drain(fd);
    close(fd);
  });
  SmallImage img;
  const int rc = img.StoreHex(fifo);
  reader.join();
  EXPECT_EQ(rc, 0) << img.hexDetail;
  EXPECT_EQ(got, img.HexText());
  EXPECT_TRUE(IsMode(fifo, S_IFIFO));
}

// Standard output in place of a file name: a pipe, then a regular file.
TEST(HexStoreTargets, DevStdoutIsWrittenInPlace) {
  TempDir dir;
  SmallImage img;
  std::fflush(stdout);
  // stdout is flushed first so pending output goes to the real stdout and not into the pipe; saved
  // keeps the original descriptor so it can be restored after both stores.
  const int saved = dup(STDOUT_FILENO);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  dup2(p[1], STDOUT_FILENO);
  // Once the write end is closed, STDOUT_FILENO is the pipe's only writer, so after stdout is
  // restored Drain reaches end of input instead of blocking; the pipe buffer must hold the whole
  // output, because nothing reads it until both stores are done.
  close(p[1]);
  const int toPipe = img.StoreHex("/dev/stdout");
  // Copied now because the second StoreHex overwrites hexDetail.
  const std::string detail = img.hexDetail;
  const int file = open((dir.File("redirected.hex")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, STDOUT_FILENO);
  const int toFile = img.StoreHex("/dev/stdout");
  struct stat before, after;
  // The inode is taken through the open descriptor and compared with the path's inode afterwards:
  // a file renamed over the path would have a different one.
  fstat(file, &before);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  const std::string piped = Drain(p[0]);
  close(p[0]);
  stat((dir.File("redirected.hex")).c_str(), &after);
  close(file);
  EXPECT_EQ(toPipe, 0) << detail;
  EXPECT_EQ(piped, img.HexText());
  EXPECT_EQ(toFile, 0) << img.hexDetail;
  EXPECT_EQ(ReadFile(dir.File("redirected.hex")), img.HexText());
  EXPECT_EQ(before.st_ino, after.st_ino) << "the same file, not one renamed over it";
}

TEST(HexStoreTargets, TerminalIsWrittenInPlace) {
  // A pseudo-terminal pair: whatever is written to the slave path can be read from the master;
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  // Keep the terminal open so that what is written waits for us.
  const int keep = open(slave.c_str(), O_RDWR | O_NOCTTY);
  SmallImage img;
  EXPECT_EQ(img.StoreHex(slave), 0) << img.hexDetail;
  EXPECT_TRUE(IsMode(slave, S_IFCHR));
  char buf[64] = {};
  const ssize_t n = read(master, buf, sizeof buf - 1);
  EXPECT_GT(n, 0);
  // Only a prefix of the first record is compared, so terminal processing of line ends cannot
  // affect the result.
  EXPECT_EQ(std::string(buf).rfind(":020000020000FC", 0), 0u) << buf;
  close(keep);
  close(master);
}

TEST(HexStoreTargets, NameAtTheLengthLimit) {
  TempDir dir;
  // NAME_MAX - 4 characters plus ".hex" is exactly NAME_MAX, the longest name allowed; the second
  // store must replace a file that already has that name.
  const std::string name = std::string(NAME_MAX - 4, 'n') + ".hex";
  SmallImage img;
  ASSERT_EQ(img.StoreHex(dir.File(name)), 0) << img.hexDetail;
  // Changing one byte makes the second output differ from the first, so the final comparison
  // proves that the file was replaced.
  img.data[4] = 0x43;
  ASSERT_EQ(img.StoreHex(dir.File(name)), 0) << img.hexDetail;
  EXPECT_EQ(ReadFile(dir.File(name)), img.HexText());
}

// As another user than root when we are root: root may write anything.
TEST(HexStoreTargets, FileTheUserMayNotWriteIsRefused) {
  TempDir dir;
  const std::string path = dir.File("locked.hex");
  WriteText(path, "old\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The folder is opened to everyone so the unprivileged child can reach it; only the file itself
  // is read-only.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // As root, the group is dropped before the user, because once setuid has run setgid is no
    // longer permitted; exit code 3 marks a failed drop, and a non-root run skips this step.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    SmallImage img;
    const bool refused = img.StoreHex(path) == 1 &&
                         img.hexError == "StoreHex: Can't create file !" &&
                         img.hexDetail == path + ": Permission denied";
    // _exit leaves the forked copy without running gtest teardown or atexit handlers; the parent
    // learns the result only from the exit status.
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(path), "old\n");
}

TEST(HexStoreTargets, FolderIsRefused) {
  TempDir dir;
  SmallImage img;
  EXPECT_EQ(img.StoreHex(dir.Path()), 1);
  EXPECT_EQ(img.hexError, "StoreHex: Can't create file !");
  EXPECT_EQ(img.hexDetail, dir.Path() + ": Is a directory");
}

// ------------------------------------------------------------ inputs

TEST(HexLoadInputs, FifoWithAWriterLoads) {
  TempDir dir;
  const std::string fifo = dir.File("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    EXPECT_EQ(write(fd, kGood.data(), kGood.size()), static_cast<ssize_t>(kGood.size()));
    close(fd);
  });
  THexFile img(0x10);
  EXPECT_EQ(img.LoadHex(fifo), 0) << img.hexDetail;
  writer.join();
  EXPECT_EQ(img.data[0], 0x11);
}

// Without a writer the load waits, asking whether to stop; the open does not block.
TEST(HexLoadInputs, StopEndsTheWaitForAFifo) {
  TempDir dir;
  const std::string fifo = dir.File("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int asked = 0;
  THexFile img(0x10);
  EXPECT_EQ(img.LoadHex(fifo, [&] { return ++asked >= 3; }), 1);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(img.hexError, "LoadHex: Interrupted !");
  EXPECT_EQ(img.hexDetail, fifo + ": stopped after line 0");
}

TEST(HexLoadInputs, StopEndsTheLoadOfAFile) {
  TempDir dir;
  WriteText(dir.File("a.hex"), kGood);
  THexFile img(0x10);
  // A stop answer ends even the load of a regular file, and a callback that always answers false
  // never stops it.
  EXPECT_EQ(img.LoadHex(dir.File("a.hex"), [] { return true; }), 1);
  EXPECT_EQ(img.hexError, "LoadHex: Interrupted !");
  EXPECT_EQ(img.LoadHex(dir.File("a.hex"), [] { return false; }), 0);
}

TEST(HexLoadInputs, EndlessDeviceIsReadWithABound) {
  THexFile img(0x10);
  // /dev/zero never ends and is not a regular file, so the load stops after a fixed amount of
  // input with no end record, as the detail says, instead of reading forever.
  EXPECT_EQ(img.LoadHex("/dev/zero"), 1);
  EXPECT_EQ(img.hexError, "LoadHex: Fail access to file !");
  EXPECT_EQ(img.hexDetail, "/dev/zero: not a regular file, and no end record in its first 64 MiB");
}

}  // namespace
}  // namespace sparvane
