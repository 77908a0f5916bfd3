// The real loopback servers that tests/peers/start.sh runs for the tests
// (Postfix with Dovecot SASL, Dovecot POP3, vsftpd): their ports, accounts
// and folders, read from the env file that the script writes.
#ifndef PELKO_TESTS_PEERS_H
#define PELKO_TESTS_PEERS_H

#include <string>
#include <vector>

namespace pelko::test {

// The value of NAME from the peers' env file (PELKO_PEERS_ENV); fails the
// calling test (and returns "") when the file or the name is missing.
std::string Peer(const std::string& name);
int PeerPort(const std::string& name);
// Runs a shell command; returns its exit status, with stdout in `output`.
int RunCommand(const std::string& command, std::string* output = nullptr);
// A new empty folder under the build tree for one test.
std::string MakeTempFolder(const std::string& tag);
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The names of a folder's entries, hidden ones included, sorted.
std::vector<std::string> FolderEntries(const std::string& dir);

}  // namespace pelko::test

#endif
