/*
 * Carries the TLS choice from the command line to the engine by two routes: the mode as the last
 * part of the server field, the CA file through an environment variable.
 */
#include "cli/tls_options.h"

#include <cstdlib>
#include <cstring>

#include "platform/code_page.h"

namespace pelko::cli {

int TakeTlsOption(int argc, char** argv, int& i, TlsOptions& options, std::string& error) {
    const char* arg = argv[i];
    TlsOptions::Mode mode = !std::strcmp(arg, "--starttls") ? TlsOptions::StartTls
                            : !std::strcmp(arg, "--tls")    ? TlsOptions::Implicit
                                                            : TlsOptions::None;
    if (mode != TlsOptions::None) {
        // Repeating the same option is accepted; only a different mode is an error.
        if (options.mode != TlsOptions::None && options.mode != mode) {
            error = "give --starttls or --tls, not both";
            return -1;
        }
        options.mode = mode;
        return 1;
    }
    if (std::strcmp(arg, "--ca-file") != 0) return 0;
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        error = "--ca-file needs a file";
        return -1;
    }
    // Leaves i on the value, so the caller's own step moves past it.
    options.caFile = argv[++i];
    return 1;
}

void ApplyTlsOptions(const TlsOptions& options) {
    if (!options.caFile.empty()) platform::SetEnvironmentValue("PELKO_CA_FILE", options.caFile.c_str());
}

std::string ServerFieldWithTls(const std::string& server, const TlsOptions& options) {
    if (options.mode == TlsOptions::None) return server;
    // "mail:25" becomes "mail:25:starttls"; one tab anywhere in the field makes the separator a
    // tab.
    const char separator = server.find('\t') != std::string::npos ? '\t' : ':';
    return server + separator + (options.mode == TlsOptions::StartTls ? "starttls" : "tls");
}

}  // namespace pelko::cli
