// The contract suite over the real POSIX system: real files in a folder of
// their own under $TMPDIR (or /tmp), made by mkdtemp.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "contrato.h"

namespace contrato {

std::vector<std::string> variantes() { return {"posix"}; }

std::string comecar(const std::string& /*variante*/) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string modelo = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                       "/mudapalavra-contrato-XXXXXX";
  return ::mkdtemp(modelo.data()) != nullptr ? modelo : std::string{};
}

void terminar(const std::string& pasta) {
  std::error_code ignorado;
  if (!pasta.empty()) std::filesystem::remove_all(pasta, ignorado);
}

const char* lacuna(const std::string& /*variante*/, std::string_view /*caso*/) { return nullptr; }

bool criar_arquivo(const std::string& caminho, const std::string& bytes) {
  return criar_pelas_primitivas(caminho, bytes);
}

bool criar_link_fisico(const std::string& existente, const std::string& novo) {
  return ::link(existente.c_str(), novo.c_str()) == 0;
}

bool criar_link(const std::string& caminho, const std::string& alvo) {
  return ::symlink(alvo.c_str(), caminho.c_str()) == 0;
}

// A lock of an open file description of its own, as another program's
// record lock: what travado_por_outro must see.
Alca travar(const std::string& caminho) {
  const int fd = ::open(caminho.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return sem_alca;
  struct flock trava {};
  trava.l_type = F_WRLCK;
  trava.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &trava) != 0) {
    ::close(fd);
    return sem_alca;
  }
  return fd;
}

void soltar(Alca& trava) {
  if (trava != sem_alca) ::close(static_cast<int>(trava));
  trava = sem_alca;
}

}  // namespace contrato
