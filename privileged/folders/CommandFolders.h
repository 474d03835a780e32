#pragma once

// The shared folders applications install command-line tools into as symbolic links, and
// the completion folders of the common shells, relative to a prefix (no leading "/").
// Constant data, safe from any thread.

#include <array>
#include <string>
#include <string_view>

namespace vantle::CommandFolders {

// Relative to "/".
inline constexpr std::array<std::string_view, 2> localCommandFolders{"usr/local/bin", "usr/local/sbin"};
inline constexpr std::array<std::string_view, 2> homebrewCommandFolders{"opt/homebrew/bin", "opt/homebrew/sbin"};
inline constexpr std::array<std::string_view, 2> macPortsCommandFolders{"opt/local/bin", "opt/local/sbin"};
// Relative to an account's home folder.
inline constexpr std::array<std::string_view, 2> homeCommandFolders{"bin", ".local/bin"};
// Relative to a command prefix such as /usr/local/.
inline constexpr std::array<std::string_view, 4> completionFolders{
    "share/zsh/site-functions", "share/fish/vendor_completions.d", "etc/bash_completion.d", "share/pwsh/completions"};

// The folders from which the path policy takes links, in order: the local and MacPorts
// command folders, then the completion folders under /usr/local/. Homebrew's and the
// home folders are not among them, nor completion folders under any other prefix.
[[nodiscard]] const std::array<std::string, 8>& linkFolders();

}  // namespace vantle::CommandFolders
