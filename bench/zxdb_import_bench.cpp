// Importing ZXDB's MySQL dump: a synthetic dump of 60,000 entries with their
// releases, publishers, authors, roles, downloads, scores and tags (plain and
// zipped), then one of the real dump's size (about 400 MB: the same entries
// with five downloads each and the large tables the catalogue does not use).
// Each import runs in a child process so that its peak memory is its own.
// ratio is the budget (20 s for 60,000 entries, 600 MB of memory) over the
// figure measured.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "../tests/library/zxdb_import_dump.h"
#include "app/util.h"
#include "library/zxdb_import.h"
#include "media/archives.h"

static bool spit(const std::string& path, const std::string& data) {
    return writefile(path.c_str(), data.data(), data.size());
}

// Runs the import in a child (this program again); seconds and peak memory in MB.
static bool measure(const char* self, const std::string& dump, const std::string& out, double* secs, double* mb,
                    int* titles) {
    int fds[2];
    if (pipe(fds)) return false;
    uint64_t t0 = time_ns();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execl(self, self, "--child", dump.c_str(), out.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    char buf[64] = {0};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status)) return false;
    *secs = double(time_ns() - t0) / 1e9;
    *mb = ru.ru_maxrss / 1024.0;
    *titles = n > 0 ? atoi(buf) : -1;
    return true;
}

int main(int argc, char** argv) {
    if (argc == 4 && !strcmp(argv[1], "--child")) {
        std::string error;
        int titles = zxdb_import(argv[2], argv[3], nullptr, &error);
        if (titles < 0) {
            fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        printf("%d\n", titles);
        return 0;
    }
    char tmpl[] = "/tmp/orbelune_import_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl, self = argv[0];
    std::string sql = import_test::synthetic_dump(60000);
    std::string plain = dir + "/ZXDB_mysql.sql", zipped = dir + "/ZXDB_mysql.sql.zip", db = dir + "/Orbelune.db";
    if (!spit(plain, sql)) return 1;
    zip_t* z = zip_open(zipped.c_str(), "w");
    if (!z || !zip_append_mem(z, "ZXDB_mysql.sql", nullptr, sql.data(), sql.size(), 6)) return 1;
    zip_close(z);
    size_t sql_size = sql.size();
    sql = std::string();
    bool ok = true;
    for (const std::string& dump : {plain, zipped}) {
        double secs, mb;
        int titles;
        if (!measure(self.c_str(), dump, db, &secs, &mb, &titles) || titles != 60000) {
            fprintf(stderr, "the import of %s failed\n", dump.c_str());
            ok = false;
            continue;
        }
        printf("60,000 entries, %.1f MB of SQL%s: %.2f s (ratio=%.1f against 20 s), peak memory %.0f MB\n",
               sql_size / 1e6, dump == zipped ? " zipped" : "", secs, 20.0 / secs, mb);
    }

    // the real dump's size: the catalogue's tables grown to their real row counts, and
    // the tables it skips (magazine references, files, notes) making up the rest
    {
        std::string big = import_test::synthetic_dump(60000);
        size_t tail = big.rfind("/*!40103 SET TIME_ZONE");
        std::string end = big.substr(tail);
        big.resize(tail);
        FILE* f = fopen(plain.c_str(), "wb");
        if (!f) return 1;
        fwrite(big.data(), 1, big.size(), f);
        size_t total = big.size();
        big = std::string();
        // two more downloads per entry, in a table block of their own rows
        std::string s = "INSERT INTO `downloads` VALUES ";
        for (int i = 1; i <= 120000; i++) {
            int e = (i + 1) / 2;
            std::string id7 = std::to_string(e);
            id7.insert(0, 7 - id7.size(), '0');
            if (s.back() == ')') s += ',';
            s += import_test::cat("(", std::to_string(200000 + i), ",'/zxdb/sinclair/entries/", id7, "/Extra",
                                  std::to_string(i), ".tap.zip','1987',5555,NULL,8,", std::to_string(e), ",1,1,0)");
            if (s.size() > (1 << 20)) {
                s += ";\n";
                fwrite(s.data(), 1, s.size(), f), total += s.size();
                s = "INSERT INTO `downloads` VALUES ";
            }
        }
        s += ";\n";
        fwrite(s.data(), 1, s.size(), f), total += s.size();
        std::string create =
            "CREATE TABLE `magrefs` (\n  `id` int(11) NOT NULL,\n  `entry_id` int(11) DEFAULT NULL,\n"
            "  `page` smallint(6) NOT NULL,\n  `note` text DEFAULT NULL,\n  PRIMARY KEY (`id`)\n) ENGINE=InnoDB;\n";
        fwrite(create.data(), 1, create.size(), f), total += create.size();
        int id = 0;
        while (total < 400u * 1000 * 1000) {
            s = "INSERT INTO `magrefs` VALUES ";
            while (s.size() < (4 << 20)) {
                ++id;
                if (s.back() == ')') s += ',';
                s += import_test::cat("(", std::to_string(id), ",", std::to_string(id % 60000), ",", std::to_string(id % 200),
                     ",'A review of the game, with \\'quotes\\', commas, semicolons; and (parentheses) in it. "
                     "Written at length so that the rows are as long as real ones: the ratings, the verdict, the "
                     "reviewer\\'s notes and the page layout all go into this text of a few hundred bytes.')");
            }
            s += ";\n";
            fwrite(s.data(), 1, s.size(), f), total += s.size();
        }
        fwrite(end.data(), 1, end.size(), f), total += end.size();
        fclose(f);
        double secs, mb;
        int titles;
        if (!measure(self.c_str(), plain, db, &secs, &mb, &titles) || titles != 60000) {
            fprintf(stderr, "the import of the real-size dump failed\n");
            ok = false;
        } else {
            printf("real size, %.0f MB of SQL (300,000 downloads): %.2f s, peak memory %.0f MB (ratio=%.1f against 600 MB)\n",
                   total / 1e6, secs, mb, 600.0 / mb);
        }
    }
    const char* argv_rm[] = {"rm", "-rf", dir.c_str(), nullptr};
    run_program(argv_rm);
    return ok ? 0 : 1;
}
