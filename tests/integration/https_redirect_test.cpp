/*
 * Checks which redirects the update client follows: https to https and http to http are followed,
 * https to http is refused. Two servers run inside the test process, one with TLS and one plain,
 * and a client built with the TLS server's certificate fetches from both. The TLS server's routes
 * are registered before it starts, and the plain server counts its requests, which shows whether
 * the refused redirect ever reached it.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>

#include "support/http_server.hpp"
#include "support/self_signed.hpp"
#include "support/temp_dir.hpp"
#include "updater/net/bounded_body.hpp"
#include "updater/net/http_client.hpp"

namespace brenmoor::updater {
namespace {

using testing::TempDir;

// Schannel, the Windows build's TLS, matches a certificate's DNS names only.
#ifdef _WIN32
constexpr const char* kTlsHost = "localhost";
#else
constexpr const char* kTlsHost = "127.0.0.1";
#endif

// A TLS server on 127.0.0.1 with a certificate made for the test, which the client trusts.
class TlsServer {
  public:
    // The port is bound here, before start(), so that url() can already name it when a redirect to
    // this same server is registered. The certificate is written first because SSLServer loads
    // both files in its constructor.
    explicit TlsServer(const TempDir& dir)
        : certificate_((dir / "cert.pem").string()), key_((dir / "key.pem").string()) {
        EXPECT_EQ(testing::write_self_signed_certificate(certificate_, key_), "");
        server_ = std::make_unique<httplib::SSLServer>(certificate_.c_str(), key_.c_str());
        port_ = server_->bind_to_any_port("127.0.0.1");
    }
    // stop() ends the listening loop, which lets join() return; destroying a thread that is still
    // joinable would terminate the process. Without a start() there is no thread to join.
    ~TlsServer() {
        server_->stop();
        if (thread_.joinable())
            thread_.join();
    }

    void redirect(const std::string& path, std::string to) {
        // The handler keeps its own copy of the target, since it runs on a server thread after
        // redirect() has returned.
        server_->Get(path, [to](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(to);
        });
    }
    void serve(const std::string& path, std::string body) {
        server_->Get(path, [body](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
    }
    void start() {
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string url(const std::string& path) const {
        return std::string("https://") + kTlsHost + ":" + std::to_string(port_) + path;
    }
    const std::string& certificate() const { return certificate_; }

  private:
    std::string certificate_;
    std::string key_;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = -1;
    std::thread thread_;
};

TEST(HttpsRedirect, a_redirect_from_https_to_plain_http_is_refused) {
    TempDir dir;
    TlsServer tls(dir);
    testing::TestHttpServer plain;
    plain.serve("/v1/manifest.json", "swapped on the way");
    plain.start();
    tls.serve("/moved/manifest.json", "the real one");
    tls.redirect("/v1/manifest.json", tls.url("/moved/manifest.json"));
    tls.redirect("/downgrade/manifest.json", plain.url("/v1/manifest.json"));
    tls.start();

    auto client = build_update_client({}, tls.certificate());
    ASSERT_TRUE(client);
    auto get = [&](const std::string& url) -> Result<std::string> {
        BoundedBody body(1024, "too large");
        if (auto got = (*client)->get({url, {}, std::chrono::seconds(10)}, body); !got)
            return fail(got.error());
        return body.bytes;
    };

    auto followed = get(tls.url("/v1/manifest.json"));
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(*followed, "the real one");

    auto downgraded = get(tls.url("/downgrade/manifest.json"));
    // A failed result alone could also mean that the plain server was asked and its answer thrown
    // away; the count of zero rules that out.
    EXPECT_FALSE(downgraded);
    EXPECT_EQ(plain.count("/v1/manifest.json"), 0u);

    // Plain http may still move to plain http, as before.
    plain.get("/old", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(plain.url("/v1/manifest.json"));
    });
    auto plain_moved = get(plain.url("/old"));
    ASSERT_TRUE(plain_moved) << plain_moved.error().message;
    EXPECT_EQ(*plain_moved, "swapped on the way");
}

}  // namespace
}  // namespace brenmoor::updater
