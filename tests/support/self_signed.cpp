#include "support/self_signed.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "support/temp_dir.hpp"

namespace brenmoor::testing {
namespace {

template <auto free_function>
struct Freer {
    template <typename T>
    void operator()(T* p) const {
        free_function(p);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;
using Memory = std::unique_ptr<BIO, Freer<BIO_free>>;

// What `openssl req -x509` adds besides the names: a CA certificate, so that a client given
// it as its one trusted certificate accepts it as the root of its own chain.
bool add_extensions(X509* certificate) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
        {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
    };
    for (const auto& [nid, value] : extensions) {
        Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
        if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
            return false;
    }
    return true;
}

template <typename Write>
std::string pem(Write write) {
    Memory memory(BIO_new(BIO_s_mem()));
    if (!memory || write(memory.get()) != 1)
        return "";
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::string write_self_signed_certificate(const std::filesystem::path& certificate_file,
                                          const std::filesystem::path& key_file) {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        return "no P-256 key was made";
    Certificate certificate(X509_new());
    X509_NAME* name = certificate ? X509_get_subject_name(certificate.get()) : nullptr;
    const auto* common_name = reinterpret_cast<const unsigned char*>("localhost");
    if (name == nullptr || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
        ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2 * 86400) == nullptr ||
        X509_set_pubkey(certificate.get(), key.get()) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common_name, -1, -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), name) != 1 || !add_extensions(certificate.get()) ||
        X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
        return "the certificate could not be made";
    const std::string certificate_pem =
        pem([&](BIO* out) { return PEM_write_bio_X509(out, certificate.get()); });
    const std::string key_pem = pem([&](BIO* out) {
        return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    if (certificate_pem.empty() || key_pem.empty())
        return "the certificate or its key could not be written as PEM";
    write_file(certificate_file, certificate_pem);
    write_file(key_file, key_pem);
    return "";
}

}  // namespace brenmoor::testing
