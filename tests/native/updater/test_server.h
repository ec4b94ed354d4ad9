#pragma once
// A real HTTPS server on the loopback interface (cpp-httplib with OpenSSL), with a certificate
// authority made for the test run by the openssl tool.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updater_test {

// Made once per test run: a CA, a certificate for localhost/127.0.0.1 it signed, one it signed for
// another host name, and a self-signed one nobody trusts.
struct TestCertificates {
    std::filesystem::path dir;
    std::string ca_pem;
    std::filesystem::path server_cert, server_key;
    std::filesystem::path wrong_host_cert, wrong_host_key;
    std::filesystem::path untrusted_cert, untrusted_key;
};
TestCertificates const& test_certificates();

struct RecordedRequest {
    std::string path; // decoded
    std::string target; // as sent
    std::multimap<std::string, std::string> headers; // names lower-case
    std::string header(std::string const& name) const;
    std::size_t header_count(std::string const& name) const;
};

class HttpsServer {
public:
    enum class Certificate { Good, WrongHost, Untrusted };
    explicit HttpsServer(Certificate = Certificate::Good);
    ~HttpsServer();

    httplib::Server& routes() { return *m_server; }
    void start();
    int port() const { return m_port; }
    std::string url(std::string const& path) const; // https://127.0.0.1:<port><path>
    std::string localhost_url(std::string const& path) const; // https://localhost:<port><path>

    std::vector<RecordedRequest> requests() const;

private:
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
};

// A port on the loopback interface where nothing listens.
int closed_port();

}
