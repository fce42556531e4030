// Backup archives: one made by the program reads back whole, and one from
// outside is refused at its first problem (hostile names and types,
// duplicates, sizes, MANIFEST, a line its reader would not take as it is).
// The staged replacement of the files finishes or rolls back after a cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/file_writer.h"
#include "platform/platform.h"
#include "sim/default_tables.h"
#include "support/tar_gz.h"
#include "support/temp_root.h"
#include "web/set_files.h"
#include "web/set_restore.h"
#include "web/web_backup.h"

namespace {

using tartest::Entry;
using tartest::Sha256;

std::string tarOf(const std::vector<Entry> &entries, const std::string &manifest = "",
                  bool gzip = true) {
  return tartest::Pack(entries, manifest, gzip);
}

const char kBand[] = "!Gen\n40m 7000000 7300000 1 1 0 0 10.0\n";
const char kTune[] = "1200 7000000 1 1 100 200\n";

TEST(BackupArchive, MadeByTheProgramReadsBackWhole) {
  std::vector<SetFileBytes> files = {
      {"antenna.txt", kBand}, {"atu_ant1.txt", kTune}, {"remote-known.txt", ""}};
  std::string archive;
  ASSERT_TRUE(MakeBackupArchive(files, "00.061", "shack", 1796745600, &archive));
  std::vector<SetFileBytes> back;
  RestoreProblem problem;
  ASSERT_TRUE(ReadRestoreArchive(archive, &back, &problem)) << RestoreProblemJson(problem);
  // In the known list's order.
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].name, "remote-known.txt");
  EXPECT_EQ(back[0].bytes, "");
  EXPECT_EQ(back[1].name, "antenna.txt");
  EXPECT_EQ(back[1].bytes, kBand);
  EXPECT_EQ(back[2].name, "atu_ant1.txt");
  EXPECT_EQ(back[2].bytes, kTune);
  // A MANIFEST made by hand with `sha256sum * > MANIFEST` also lists BACKUP-INFO.
  const std::string info = "version 00.061\n";
  back.clear();
  EXPECT_TRUE(ReadRestoreArchive(
      tarOf({{"antenna.txt", kBand}, {"BACKUP-INFO", info}},
            Sha256(kBand) + "  antenna.txt\n" + Sha256(info) + "  BACKUP-INFO\n"),
      &back, &problem))
      << RestoreProblemJson(problem);
  EXPECT_EQ(BackupFileName("shack", 1796745600), "ombrix-shack-20261208-1600.tar.gz");
  EXPECT_EQ(BackupFileName("a/b c", 1796745600), "ombrix-a_b_c-20261208-1600.tar.gz");
}

// A power cut tore the event log's last line, or an append was under way:
// the backup stops at the last whole line, so it can be restored.
TEST(BackupArchive, AnEventLogWithATornTailIsTakenToItsLastWholeLine) {
  TempRoot root;
  const std::string whole = std::string(kEventLogHeader) +
                            FormatEventLine({1, 1796745600, "start", {}}) +
                            FormatEventLine({2, 1796745601, "stop", {}});
  root.writeFile("/opt/set/events.log", whole + "3\t2026-12-");
  std::vector<SetFileBytes> files = CollectSetFiles();
  auto log = std::find_if(files.begin(), files.end(),
                          [](const SetFileBytes &f) { return f.name == "events.log"; });
  ASSERT_NE(log, files.end());
  EXPECT_EQ(log->bytes, whole);
  std::string archive;
  ASSERT_TRUE(MakeBackupArchive(files, "00.061", "shack", 1796745600, &archive));
  std::vector<SetFileBytes> back;
  RestoreProblem problem;
  EXPECT_TRUE(ReadRestoreArchive(archive, &back, &problem)) << RestoreProblemJson(problem);
}

TEST(BackupArchive, HostileArchivesAreRefusedAtTheirFirstProblem) {
  const std::string bigZeros(8 << 20, '0');  // compresses to a few KiB
  struct Row {
    const char *what;
    std::string archive;
    std::string file;
    int line;
    std::string error;
  };
  const std::string wrongSum = std::string(64, 'a') + "  antenna.txt\n";
  // An archive that ends in the middle of a file's bytes (digits that do
  // not compress away, so the cut lands in them).
  std::string digits;
  std::mt19937 random(7);
  while (digits.size() < 300000) digits += std::to_string(random());
  std::string cutShort = tarOf({{"atu_ant1.txt", digits}});
  cutShort.resize(cutShort.size() * 2 / 3);
  std::vector<Row> rows = {
      {"dot-dot path", tarOf({{"../antenna.txt", kBand}}), "../antenna.txt", 0,
       "not a flat file name"},
      {"absolute path", tarOf({{"/opt/set/antenna.txt", kBand}}), "/opt/set/antenna.txt", 0,
       "not a flat file name"},
      {"folder", tarOf({{"sub/antenna.txt", kBand}}), "sub/antenna.txt", 0, "not a flat file name"},
      {"symlink", tarOf({{"antenna.txt", "", AE_IFLNK}}), "antenna.txt", 0, "not a regular file"},
      {"device", tarOf({{"antenna.txt", "", AE_IFCHR}}), "antenna.txt", 0, "not a regular file"},
      {"hard link", tarOf({{"antenna.txt", "", tartest::kHardLink}}), "antenna.txt", 0,
       "not a regular file"},
      {"cut short", cutShort, "atu_ant1.txt", 0, "a damaged archive"},
      {"directory", tarOf({{"antenna.txt", "", AE_IFDIR}}), "antenna.txt/", 0,
       "not a flat file name"},
      {"unknown name", tarOf({{"run.sh", "reboot\n"}}), "run.sh", 0, "not a file of this program"},
      {"duplicate", tarOf({{"atu_ant1.txt", kTune}, {"atu_ant1.txt", kTune}}), "atu_ant1.txt", 0,
       "in the archive twice"},
      {"gzip bomb", tarOf({{"events.log", bigZeros}}), "events.log", 0, "larger than"},
      {"no MANIFEST", tarOf({{"antenna.txt", kBand}}, "-"), "MANIFEST", 0, "missing"},
      {"checksum mismatch", tarOf({{"antenna.txt", kBand}}, wrongSum), "antenna.txt", 0,
       "checksum does not match MANIFEST"},
      {"listed, not there",
       tarOf({{"atu_ant1.txt", kTune}}, Sha256(kTune) + "  atu_ant1.txt\n" + wrongSum),
       "antenna.txt", 0, "listed in MANIFEST, not in the archive"},
      {"not listed", tarOf({{"atu_ant1.txt", kTune}, {"antenna.txt", kBand, AE_IFREG, false}}),
       "antenna.txt", 0, "not listed in MANIFEST"},
      {"bad MANIFEST line", tarOf({{"atu_ant1.txt", kTune}}, "abc atu_ant1.txt\n"), "MANIFEST", 1,
       "not \"HEX  NAME\""},
      {"plain tar", tarOf({{"antenna.txt", kBand}}, "", false), "", 0, "not a .tar.gz archive"},
      {"not an archive", std::string(1000, 'x'), "", 0, "not a .tar.gz archive"},
      {"oversize archive", std::string(kMaxRestoreBody + 1, 'x'), "", 0, "larger than 16 MiB"},
      // Lines the readers would not take as they are.
      {"band: antenna out of range",
       tarOf({{"antenna.txt", "!Gen\n40m 7000000 7300000 1 7 0 0 10\n"}}), "antenna.txt", 2,
       "antenna 7 out of range"},
      {"band: missing field", tarOf({{"antenna_b3.txt", "!Gen\n; c\n40m 7000000 7300000 1 1\n"}}),
       "antenna_b3.txt", 3, "missing or bad fields"},
      {"tune: no tune", tarOf({{"atu_ant2_b1.txt", std::string(kTune) + "7 1 1 9 100 200\n"}}),
       "atu_ant2_b1.txt", 2, "is not a tune"},
      {"tune: slot out of range", tarOf({{"atu_ant3.txt", "5000 0 1 1 1 1\n"}}), "atu_ant3.txt", 1,
       "no slot number"},
      {"filter: bad number", tarOf({{"filter.txt", "1800000 x 1\n"}}), "filter.txt", 1,
       "missing or bad numbers"},
      {"fan: percent clamped", tarOf({{"ventola.txt", "30 50\n40 150\n"}}), "ventola.txt", 2,
       "taken as 100"},
      {"fan: unsorted", tarOf({{"ventola.txt", "40 50\n30 20\n"}}), "ventola.txt", 0, "sorted"},
      {"key: not PEM", tarOf({{"web-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n"}}),
       "web-key.pem", 0, "no PEM private key"},
      {"remote: bad port", tarOf({{"remote.txt", "Password: a long phrase\nWebPort: 99999\n"}}),
       "remote.txt", 2, "WebPort must be 0 to 65535"},
      {"events: torn last line", tarOf({{"events.log", "# ombrix events 1\n1\t2026-12-08T16:00:00Z\tsta"}}),
       "events.log", 2, ""},
      {"rig: bad poll", tarOf({{"rig.txt", "Poll: 5\n"}}), "rig.txt", 1, "Poll must be 50 to 2000"},
      {"setup: NUL byte", tarOf({{"setup.txt", std::string("Key: 1\nX\0Y\n", 11)}}), "setup.txt", 2,
       "a NUL byte"},
  };
  for (const Row &r : rows) {
    std::vector<SetFileBytes> files;
    RestoreProblem p;
    EXPECT_FALSE(ReadRestoreArchive(r.archive, &files, &p)) << r.what;
    EXPECT_EQ(p.file, r.file) << r.what;
    EXPECT_EQ(p.line, r.line) << r.what << ": " << p.error;
    EXPECT_NE(p.error.find(r.error), std::string::npos) << r.what << ": " << p.error;
    EXPECT_TRUE(files.empty()) << r.what;
  }
}

// Files the program and its simulator write are always taken back.
TEST(BackupArchive, TheSimulatorsTablesPassTheirChecks) {
  for (const SimTableFile &t : SimDefaultTables()) {
    std::string name = std::string(t.devicePath).substr(sizeof kSetDir - 1);
    const KnownSetFile *known = FindKnownSetFile(name);
    ASSERT_NE(known, nullptr) << name;
    int line = 0;
    std::string error;
    EXPECT_TRUE(known->check(t.text, &line, &error)) << name << " line " << line << ": " << error;
  }
}

TEST(BackupArchive, ProblemAsJson) {
  EXPECT_EQ(RestoreProblemJson({"a\"b", 3, "bad\n"}),
            "{\"file\": \"a\\\"b\", \"line\": 3, \"error\": \"bad\\u000a\"}");
  EXPECT_EQ(RestoreProblemJson({"", 0, "x"}), "{\"file\": null, \"line\": null, \"error\": \"x\"}");
}

// A rename onto a name ending in gFailRenameTo fails as on a worn card.
std::string gFailRenameTo;
int renameFailing(const char *from, const char *to) {
  const std::string t = to;
  if (!gFailRenameTo.empty() && t.size() >= gFailRenameTo.size() &&
      t.compare(t.size() - gFailRenameTo.size(), gFailRenameTo.size(), gFailRenameTo) == 0) {
    errno = EIO;
    return -1;
  }
  return ::rename(from, to);
}

TEST(SetFileReplacement, ReplacesFinishesAfterCommitAndRollsBackBefore) {
  TempRoot root;
  root.writeFile("/opt/set/remote-peers.txt", "old peers\n");
  std::string why;
  ASSERT_TRUE(
      ReplaceSetFiles({{"remote-peers.txt", "new peers\n"}, {"web-devices.txt", "d 1\n"}}, &why))
      << why;
  EXPECT_EQ(root.readFile("/opt/set/remote-peers.txt"), "new peers\n");
  EXPECT_EQ(root.readFile("/opt/set/web-devices.txt"), "d 1\n");
  EXPECT_FALSE(root.exists(kRestoreMarker));
  EXPECT_FALSE(root.exists("/opt/set/remote-peers.txt.restore"));
  // The running program's own writes of the replaced files are refused.
  EXPECT_EQ(QueueSetFile("/opt/set/remote-peers.txt", "stale\n"), -1);
  EXPECT_EQ(root.readFile("/opt/set/remote-peers.txt"), "new peers\n");

  // Cut after the commit marker, one file renamed already: finished.
  root.writeFile("/opt/set/setup.txt", "new setup\n");
  root.writeFile("/opt/set/rig.txt", "old rig\n");
  root.writeFile("/opt/set/rig.txt.restore", "new rig\n");
  root.writeFile(kRestoreMarker, "setup.txt\nrig.txt\n");
  FinishSetFileReplacement();
  EXPECT_EQ(root.readFile("/opt/set/setup.txt"), "new setup\n");
  EXPECT_EQ(root.readFile("/opt/set/rig.txt"), "new rig\n");
  EXPECT_FALSE(root.exists(kRestoreMarker));
  EXPECT_FALSE(root.exists("/opt/set/rig.txt.restore"));

  // Cut before it: the staged files go, the live ones stay.
  root.writeFile("/opt/set/filter.txt.restore", "new filters\n");
  root.writeFile("/opt/set/filter.txt", "old filters\n");
  FinishSetFileReplacement();
  EXPECT_EQ(root.readFile("/opt/set/filter.txt"), "old filters\n");
  EXPECT_FALSE(root.exists("/opt/set/filter.txt.restore"));

  FileWriteCalls calls = SetFileWriteCalls(nullptr);
  calls.rename = renameFailing;
  SetFileWriteCalls(&calls);
  // The marker cannot be written: nothing changes, and the program goes on
  // writing that file itself.
  gFailRenameTo = "restore.commit";
  EXPECT_FALSE(ReplaceSetFiles({{"rig.txt", "newer rig\n"}}, &why));
  EXPECT_NE(why.find("commit marker"), std::string::npos) << why;
  EXPECT_FALSE(root.exists("/opt/set/rig.txt.restore"));
  gFailRenameTo.clear();
  EXPECT_EQ(QueueSetFile("/opt/set/rig.txt", "own rig\n"), 0);
  EXPECT_EQ(root.readFile("/opt/set/rig.txt"), "own rig\n");
  // Committed, but one file does not rename: the marker stays, and the next
  // start finishes the renames rather than keeping half.
  gFailRenameTo = "/rig.txt";
  EXPECT_TRUE(ReplaceSetFiles({{"setup.txt", "newer setup\n"}, {"rig.txt", "newer rig\n"}}, &why));
  EXPECT_TRUE(root.exists(kRestoreMarker));
  EXPECT_EQ(root.readFile("/opt/set/rig.txt"), "own rig\n");
  gFailRenameTo.clear();
  SetFileWriteCalls(nullptr);
  FinishSetFileReplacement();
  EXPECT_EQ(root.readFile("/opt/set/setup.txt"), "newer setup\n");
  EXPECT_EQ(root.readFile("/opt/set/rig.txt"), "newer rig\n");
  EXPECT_FALSE(root.exists(kRestoreMarker));
  // Later tests write these files again.
  ThawSetFiles({"/opt/set/remote-peers.txt", "/opt/set/web-devices.txt", "/opt/set/setup.txt",
                "/opt/set/rig.txt"});
}

}  // namespace
