#include "test_server.h"

#include "support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace updater_test {

namespace fs = std::filesystem;

namespace {

    // Output is discarded and any nonzero status throws with the arguments, so one failed step
    // stops the whole certificate setup.
    void openssl(std::string const& arguments)
    {
        if (run("openssl " + arguments + " >/dev/null 2>&1") != 0)
            throw std::runtime_error("openssl " + arguments + " failed");
    }

    // An EC key and a certificate for `names`, signed by the CA (or by itself when `ca` is empty).
    void make_certificate(fs::path const& dir, std::string const& name, std::string const& san, bool self_signed)
    {
        auto key = shell_quote(dir / (name + ".key"));
        auto cert = shell_quote(dir / (name + ".pem"));
        auto ext = dir / (name + ".ext");
        // Only the CA-signed path reads this file, through -extfile; the self-signed path passes
        // its subject alternative names with -addext instead.
        write_file(ext, "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
        openssl("ecparam -name prime256v1 -genkey -noout -out " + key);
        if (self_signed) {
            openssl("req -x509 -new -key " + key + " -subj /CN=" + name + " -days 2 -out " + cert + " -addext "
                + shell_quote("subjectAltName=" + san));
            return;
        }
        // The signing step needs ca.pem and ca.key in `dir`, so test_certificates must make the CA
        // before calling this; -CAcreateserial leaves a serial file there too.
        auto csr = shell_quote(dir / (name + ".csr"));
        openssl("req -new -key " + key + " -subj /CN=" + name + " -out " + csr);
        openssl("x509 -req -in " + csr + " -CA " + shell_quote(dir / "ca.pem") + " -CAkey " + shell_quote(dir / "ca.key")
            + " -CAcreateserial -days 2 -extfile " + shell_quote(ext) + " -out " + cert);
    }

}

TestCertificates const& test_certificates()
{
    // Both statics are built on the first call only, so every test in the run shares one CA and
    // one set of files.
    static TempDir dir;
    static TestCertificates certs = [] {
        TestCertificates c;
        c.dir = dir.path();
        auto ca_key = shell_quote(dir / "ca.key");
        openssl("ecparam -name prime256v1 -genkey -noout -out " + ca_key);
        // CA:TRUE with keyCertSign is what lets this certificate sign the leaf certificates below.
        openssl("req -x509 -new -key " + ca_key + " -subj /CN=kadenza-test-ca -days 2 -out " + shell_quote(dir / "ca.pem")
            + " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        make_certificate(dir.path(), "server", "DNS:localhost,IP:127.0.0.1", false);
        make_certificate(dir.path(), "wrong-host", "DNS:elsewhere.example", false);
        make_certificate(dir.path(), "untrusted", "DNS:localhost,IP:127.0.0.1", true);
        c.ca_pem = read_text(dir / "ca.pem");
        c.server_cert = dir / "server.pem";
        c.server_key = dir / "server.key";
        c.wrong_host_cert = dir / "wrong-host.pem";
        c.wrong_host_key = dir / "wrong-host.key";
        c.untrusted_cert = dir / "untrusted.pem";
        c.untrusted_key = dir / "untrusted.key";
        return c;
    }();
    return certs;
}

std::string RecordedRequest::header(std::string const& name) const
{
    // Stored names are lower-case and find is exact, so callers must pass a lower-case name; a
    // missing header gives an empty string, a repeated one gives one of its values.
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::size_t RecordedRequest::header_count(std::string const& name) const { return headers.count(name); }

HttpsServer::HttpsServer(Certificate which)
{
    auto const& certs = test_certificates();
    fs::path cert = certs.server_cert, key = certs.server_key;
    if (which == Certificate::WrongHost)
        cert = certs.wrong_host_cert, key = certs.wrong_host_key;
    else if (which == Certificate::Untrusted)
        cert = certs.untrusted_cert, key = certs.untrusted_key;
    m_server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!m_server->is_valid())
        throw std::runtime_error("the test server could not load its certificate");
    // Recorded before the handler answers, so a test that got its answer sees the request.
    m_server->set_pre_routing_handler([this](httplib::Request const& request, httplib::Response&) {
        RecordedRequest recorded { request.path, request.target, {} };
        for (auto const& [name, value] : request.headers) {
            std::string lower;
            for (char ch : name)
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            recorded.headers.emplace(lower, value);
        }
        // The hook runs on the server's worker threads while tests read through requests().
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(recorded));
        // Unhandled lets routing go on to the handlers registered through routes().
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

void HttpsServer::start()
{
    // Binding to any port lets the kernel choose a free one; a result of zero or below means the
    // bind failed.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("the test server could not bind");
    // listen_after_bind blocks until stop(), hence its own thread.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Waits at most 500 × 2 ms, about one second, and returns even if the server never reports
    // running.
    for (int i = 0; i < 500 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

HttpsServer::~HttpsServer()
{
    // stop() makes listen_after_bind return, so the join below finishes; joinable is false when
    // start() never ran.
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string HttpsServer::url(std::string const& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }

std::string HttpsServer::localhost_url(std::string const& path) const { return "https://localhost:" + std::to_string(m_port) + path; }

std::vector<RecordedRequest> HttpsServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int closed_port()
{
    // The socket binds port 0 so the kernel picks a free port, reads it back with getsockname and
    // closes without listening.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);
    close(fd);
    return port;
}

}
