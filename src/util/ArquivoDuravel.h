#pragma once
// Saving a whole file so that nothing partial is ever seen under any name: a
// reader finds the old file or the complete new one, also after a signal, a
// full disk, the file-size limit or a power cut.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// Writes `conteudo` as `caminho`, replacing an existing file. The new file
// keeps the mode of a regular file of the user's own that it replaces, less
// any set-id bits; otherwise (a symbolic link, another user's file, no file)
// it is created under the umask. On Linux the data goes into an unnamed file
// in the target's directory (O_TMPFILE), linked under a temporary name and
// renamed over the target; where the file system lacks unnamed files or the
// link cannot be made (no /proc), or `semNome` is false, into a named
// temporary instead. The data is flushed to disk before the rename and the
// directory after it: false when only that last flush failed (the file is
// replaced, but a power cut may still lose its new name). `modo`, when given,
// is the new file's mode whatever the umask and the old file (for files that
// must stay private). The terminating signals a program can
// catch (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ) are held back meanwhile and
// take effect once any temporary is gone. A read-only target is refused as
// EACCES and left untouched. Raises std::system_error naming the path.
bool GravarArquivoDuravel(const std::string& caminho, std::string_view conteudo, bool semNome = true,
                          std::optional<mode_t> modo = std::nullopt);

// The same save without the flush to disk, for many files at once: a reader
// still finds the old file or the whole new one, but a power cut may lose
// either until DescarregarPasta returns. Raises std::system_error.
void GravarArquivoInteiro(const std::string& caminho, std::string_view conteudo);
// Flushes to disk everything written in the file system of `pasta`, and the
// directory's names. Raises std::system_error.
void DescarregarPasta(const std::string& pasta);
