// Test helpers for the lobby chat: a private ngircd on 127.0.0.1 (own
// configuration, PID and log files in a temporary folder, free ports, no
// daemon mode, optionally TLS with a test CA), a plain-socket IRC client and
// free-port helpers.
#pragma once
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/util.h"

// A port on 127.0.0.1 that nothing listened on a moment ago.
inline int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(s, (sockaddr*)&a, sizeof a) == 0 && getsockname(s, (sockaddr*)&a, &len) == 0) port = ntohs(a.sin_port);
    close(s);
    return port;
}

// A socket listening on a free port of 127.0.0.1 with the given backlog, its
// port in *port; -1 when any step fails.
inline int listen_loopback(int backlog, int* port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, (sockaddr*)&a, sizeof a) != 0 || listen(s, backlog) != 0 ||
        getsockname(s, (sockaddr*)&a, &len) != 0) {
        if (s >= 0) close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

inline int connect_loopback(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A private certificate authority and server certificates it signed, made
// with the openssl tool in a temporary folder: the CA's certificate in ca,
// the first server certificate and key in cert and key. Names are given as
// "DNS:localhost" or "IP:127.0.0.1".
struct TestCa {
    std::string dir, ca, cert, key, error;

    bool make(const std::string& alt_names) {
        if (!on_path("openssl")) {
            error = "the openssl tool is not installed";
            return false;
        }
        char tmpl[] = "/tmp/orbelune-ca-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        chmod(dir.c_str(), 0755);  // the server reads its key after dropping root
        ca = dir + "/ca.pem";
        if (!openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", dir + "/ca.key", "-out", ca, "-days", "2", "-subj", "/CN=Orbelune Test CA",
                      "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}))
            return false;
        return sign(alt_names, "server", &cert, &key);
    }

    // Another certificate of the CA for alt_names: files name.pem and name.key.
    bool sign(const std::string& alt_names, const std::string& name, std::string* cert_out, std::string* key_out) {
        std::string c = dir + "/" + name + ".pem", k = dir + "/" + name + ".key", csr = dir + "/" + name + ".csr",
                    ext = dir + "/" + name + ".cnf";
        std::string e = "subjectAltName=" + alt_names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        if (!writefile(ext.c_str(), e.data(), e.size())) return false;
        files.insert(files.end(), {c, k, csr, ext});
        if (!openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", k,
                      "-out", csr, "-subj", "/CN=lobby"}) ||
            !openssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", dir + "/ca.key", "-set_serial",
                      std::to_string(files.size()), "-out", c, "-days", "2", "-extfile", ext}))
            return false;
        chmod(k.c_str(), 0644);
        *cert_out = c, *key_out = k;
        return true;
    }

    ~TestCa() {
        if (dir.empty()) return;
        files.push_back(dir + "/ca.pem");
        files.push_back(dir + "/ca.key");
        for (const std::string& f : files) unlink(f.c_str());
        rmdir(dir.c_str());
    }

  private:
    std::vector<std::string> files;

    bool openssl(std::vector<std::string> args) {
        args.insert(args.begin(), "openssl");
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        char out[4096] = "";
        if (run_program(argv.data(), out, sizeof out) == 0) return true;
        error = "openssl " + args[1] + " failed: " + out;
        return false;
    }
};

// ngircd with its stock limits (nicknames of at most 9 characters, a few
// connections an address); only flood penalties are off, so the tests' burst
// of lines is not slowed down. With a certificate it also listens for TLS on
// tls_port.
struct NgircdServer {
    pid_t pid = -1;
    int port = -1, tls_port = -1;
    std::string dir, log, cert, key;

    static std::string binary() {
        for (const char* p : {"/usr/sbin/ngircd", "/usr/bin/ngircd", "/usr/local/sbin/ngircd"})
            if (access(p, X_OK) == 0) return p;
        return "";
    }

    // Starts the server on free ports and waits until it accepts connections.
    bool start(const std::string& tls_cert = "", const std::string& tls_key = "") {
        if (binary().empty()) return false;
        char tmpl[] = "/tmp/orbelune-ngircd-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        chmod(dir.c_str(), 0777);  // the server writes its PID file after dropping root
        log = dir + "/ngircd.log";
        cert = tls_cert, key = tls_key;
        for (int attempt = 0; attempt < 3; attempt++) {
            port = free_port();
            tls_port = cert.empty() ? -1 : free_port();
            if (run()) return true;
        }
        return false;
    }

    // Stops the server and starts it again on the same ports.
    bool restart() {
        stop_process();
        uint64_t deadline = time_ns() + 10000000000ull;
        while (time_ns() < deadline) {
            if (run()) return true;
            usleep(50000);  // the old listener may linger for a moment
        }
        return false;
    }

    bool run() {
        std::string exe = binary();
        std::string conf = dir + "/ngircd.conf";
        std::string text =
            "[Global]\nName = irc.orbelune.test\nInfo = lobby test server\nListen = 127.0.0.1\n"
            "Ports = " + std::to_string(port) + "\nMotdPhrase = test lobby\nPidFile = " + dir +
            "/ngircd.pid\n"
            "[Limits]\nMaxPenaltyTime = 0\n"
            "[Options]\nDNS = no\nIdent = no\nPAM = no\n";
        if (!cert.empty())
            text += "[SSL]\nCertFile = " + cert + "\nKeyFile = " + key + "\nPorts = " + std::to_string(tls_port) + "\n";
        if (!writefile(conf.c_str(), text.data(), text.size())) return false;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
            execl(exe.c_str(), exe.c_str(), "--nodaemon", "--config", conf.c_str(), (char*)nullptr);
            _exit(127);
        }
        if (pid < 0) return false;
        // without a DH parameter file the server makes one first (about a second)
        uint64_t deadline = time_ns() + 30000000000ull;
        while (time_ns() < deadline) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;  // it ended (a port was taken meanwhile?)
            }
            int s = connect_loopback(cert.empty() ? port : tls_port);
            if (s >= 0) {
                close(s);
                return true;
            }
            usleep(20000);
        }
        stop_process();
        return false;
    }

    std::string log_text() const {
        size_t n = 0;
        char* t = readfile(log.c_str(), &n);
        std::string s = t ? std::string(t, n) : std::string();
        free(t);
        return s;
    }

    void stop_process() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        uint64_t deadline = time_ns() + 5000000000ull;
        int status;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (time_ns() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(10000);
        }
        pid = -1;
    }

    ~NgircdServer() {
        stop_process();
        if (!dir.empty()) {
            for (const char* f : {"/ngircd.conf", "/ngircd.pid", "/ngircd.log"}) unlink((dir + f).c_str());
            rmdir(dir.c_str());
        }
    }
};

// A plain-socket IRC user. Each wait pumps `idle` (the client under test)
// between reads, so both sides make progress in one thread.
struct IrcPeer {
    int sock = -1;
    std::string pending, seen;
    std::function<void()> idle = [] {};

    ~IrcPeer() {
        if (sock >= 0) close(sock);
    }
    void send_line(const std::string& line) {
        std::string l = line + "\r\n";
        (void)!::send(sock, l.data(), l.size(), MSG_NOSIGNAL);
    }
    // Reads lines until one contains what; false after the deadline.
    bool wait_for(const std::string& what, std::string* found = nullptr, double seconds = 10) {
        uint64_t deadline = time_ns() + (uint64_t)(seconds * 1e9);
        for (;;) {
            size_t lf;
            while ((lf = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                seen += line + "\n";
                if (line.compare(0, 5, "PING ") == 0) send_line("PONG " + line.substr(5));
                if (line.find(what) != std::string::npos) {
                    if (found) *found = line;
                    return true;
                }
            }
            if (time_ns() > deadline) return false;
            idle();
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                char buf[4096];
                ssize_t n = recv(sock, buf, sizeof buf, 0);
                if (n > 0) pending.append(buf, (size_t)n);
                else if (n == 0) return false;
            }
        }
    }
    // Connects, registers as nick and joins channel (when given).
    bool login(int port, const std::string& nick, const std::string& channel) {
        sock = connect_loopback(port);
        if (sock < 0) return false;
        send_line("NICK " + nick);
        send_line("USER " + nick + " 0 * :test peer");
        if (!wait_for(" 001 ")) return false;
        if (channel.empty()) return true;
        send_line("JOIN " + channel);
        return wait_for(" 366 ");
    }
};
