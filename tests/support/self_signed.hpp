#pragma once

#include <filesystem>
#include <string>

namespace brenmoor::testing {

// Makes a fresh P-256 key and a certificate it signs itself for the names "localhost" and
// 127.0.0.1, valid for two days, and writes both as PEM. Empty on success, else what failed.
std::string write_self_signed_certificate(const std::filesystem::path& certificate,
                                          const std::filesystem::path& key);

}  // namespace brenmoor::testing
