// A PostgreSQL server of the test's own in a temporary folder, on a Unix socket
// there: initdb and pg_ctl from /usr/lib/postgresql/*/bin. The server refuses
// to run as root, so under root it runs as the user nobody (setpriv). Start and
// Stop may be called again, for a server that goes down and comes back.
#pragma once

#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/cli_process.h"

namespace sparvane::testing {

class PostgresServer {
 public:
  // Finds the programs and makes the cluster; false with the reason in Error().
  bool Create() {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", ec)) {
      const fs::path bin = version.path() / "bin";
      // The newest version when there are several.
      if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") && bin.string() > bin_)
        bin_ = bin.string();
    }
    if (bin_.empty())
      return Fail("no initdb and pg_ctl under /usr/lib/postgresql/*/bin (package postgresql)");
    const fs::path tmp = fs::temp_directory_path(ec);
    std::string dir = (tmp / "sparvane-pg-XXXXXX").string();
    if (ec || !mkdtemp(dir.data()))
      return Fail("cannot make a temporary folder in " + tmp.string());
    dir_ = dir;
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (!nobody) return Fail("running as root, and there is no user nobody to run the server");
      uid_ = nobody->pw_uid;
      gid_ = nobody->pw_gid;
      if (chown(dir_.c_str(), uid_, gid_) != 0) return Fail("cannot give " + dir_ + " to nobody");
    }
    return Run({bin_ + "/initdb", "-D", dir_ + "/data", "-U", "sparvane", "-A", "trust", "-E",
                "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
               "initdb");
  }

  bool Start() {
    return Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "-t",
                "60", "-o", "-k " + dir_ + " -c listen_addresses= -c fsync=off", "start"},
               "pg_ctl start");
  }

  bool Stop() {
    return Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "fast", "-w", "stop"}, "pg_ctl stop");
  }

  // Stops the server and removes the folder.
  void Destroy() {
    if (dir_.empty()) return;
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }

  std::string Url(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + dir_ + "&user=sparvane";
  }

  // Runs one statement; the first column of each row of the answer, or the
  // error text as the only row, prefixed "ERROR: ".
  std::vector<std::string> Query(const std::string& database, const std::string& sql) const {
    std::vector<std::string> rows;
    PGconn* conn = PQconnectdb(Url(database).c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_TUPLES_OK) {
      for (int i = 0; i < PQntuples(r); ++i) rows.push_back(PQgetvalue(r, i, 0));
    } else if (status != PGRES_COMMAND_OK) {
      rows.push_back(std::string("ERROR: ") + PQerrorMessage(conn));
    }
    PQclear(r);
    PQfinish(conn);
    return rows;
  }

  const std::string& Error() const { return error_; }
  const std::string& Folder() const { return dir_; }

 private:
  bool Fail(const std::string& why) {
    error_ = why;
    return false;
  }

  // Runs a server program, as nobody when we are root.
  bool Run(std::vector<std::string> argv, const std::string& what) {
    if (geteuid() == 0) {
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                 "--regid=" + std::to_string(gid_), "--clear-groups"});
    }
    ChildProcess::Options options;
    options.env = {{"LC_ALL", "C"}, {"HOME", dir_}};
    ChildProcess p(argv, options);
    const int code = p.Wait();
    if (code == 0) return true;
    return Fail(what + " ended with " + std::to_string(code) + ": " + p.Err() + p.Out());
  }

  std::string bin_;
  std::string dir_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string error_;
};

}  // namespace sparvane::testing
