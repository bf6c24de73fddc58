// kvo_join_secret: the join credential a launcher hands the game in
// BRASK_JOIN_SECRET, for the local session's password fault. It reads the
// password from standard input (one line), protects it for the current user
// (the master key under XDG_CONFIG_HOME, made when missing) with the entropy
// the mod opens it with, and prints the blob as hex.
//
//   kvo_join_secret --server-id <id> <<<"password"
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/session_labels.h"
#include "platform/win32/data_protection.h"
#include "testing/program_options/program_options.h"

namespace {

constexpr const char* kUsage = "usage: kvo_join_secret --server-id <id>   (the password on standard input)\n";
constexpr std::size_t kMaxPassword = 256;

int run(const Brask::Testing::ProgramOptions& options) {
  const std::string server_id = options.required("--server-id");
  std::string password;
  std::getline(std::cin, password);
  if (password.empty() || password.size() > kMaxPassword) {
    std::cerr << "kvo_join_secret: the password takes 1 to 256 bytes\n";
    return 2;
  }
  std::vector<std::byte> plaintext, entropy, blob;
  for (char c : password) plaintext.push_back(std::byte(c));
  for (char c : Brask::Net::kJoinEntropyLabel) entropy.push_back(std::byte(c));
  for (char c : server_id) entropy.push_back(std::byte(c));
  Brask::Platform::UserDataProtection protection(Brask::Platform::UserDataProtection::default_master_key_file());
  if (protection.protect(plaintext, entropy, blob) != 0) {
    std::cerr << "kvo_join_secret: the master key cannot be made or read\n";
    return 1;
  }
  for (std::byte b : blob) std::printf("%02x", unsigned(b));
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Brask::Testing::ProgramOptions options(argc, argv, {"--server-id"});
    if (options.help()) {
      std::cout << kUsage;
      return 0;
    }
    return run(options);
  } catch (const Brask::Testing::OptionError& e) {
    std::cerr << "kvo_join_secret: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kvo_join_secret: " << e.what() << "\n";
    return 1;
  }
}
