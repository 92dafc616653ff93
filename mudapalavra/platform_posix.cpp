#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.h"

namespace {

std::string descrever(int codigo) { return std::strerror(codigo); }

bool falhar(std::string& erro, int codigo = errno) {
  erro = descrever(codigo);
  return false;
}

int descritor(std::intptr_t alca) { return static_cast<int>(alca); }

void fechar(std::intptr_t& alca) {
  if (alca >= 0) ::close(descritor(alca));
  alca = -1;
}

bool escrever_tudo(int fd, const char* dados, std::size_t n, std::string& erro) {
  while (n > 0) {
    const ssize_t escritos = ::write(fd, dados, n);
    if (escritos < 0) {
      if (errno == EINTR) continue;
      return falhar(erro);
    }
    dados += escritos;
    n -= static_cast<std::size_t>(escritos);
  }
  return true;
}

bool escrever_tudo_em(int fd, const char* dados, std::size_t n, off_t posicao, std::string& erro) {
  while (n > 0) {
    const ssize_t escritos = ::pwrite(fd, dados, n, posicao);
    if (escritos < 0) {
      if (errno == EINTR) continue;
      return falhar(erro);
    }
    dados += escritos;
    n -= static_cast<std::size_t>(escritos);
    posicao += escritos;
  }
  return true;
}

std::string pasta_de(const std::string& caminho) {
  const auto barra = caminho.rfind('/');
  if (barra == std::string::npos) return ".";
  if (barra == 0) return "/";
  return caminho.substr(0, barra);
}

std::string base_de(const std::string& caminho) {
  const auto barra = caminho.rfind('/');
  return barra == std::string::npos ? caminho : caminho.substr(barra + 1);
}

std::string juntar(const std::string& pasta, const std::string& nome) {
  if (pasta.empty() || pasta.back() == '/') return pasta + nome;
  return pasta + "/" + nome;
}

// The rename replaces the file the link points to, so the link stays a link.
std::string seguir_links(std::string caminho) {
  for (int saltos = 0; saltos < 40; ++saltos) {
    struct stat st {};
    if (::lstat(caminho.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return caminho;
    std::string destino(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(caminho.c_str(), destino.data(), destino.size());
    if (n < 0 || static_cast<std::size_t>(n) >= destino.size()) return caminho;
    destino.resize(static_cast<std::size_t>(n));
    caminho = destino.front() == '/' ? destino : juntar(pasta_de(caminho), destino);
  }
  return caminho;
}

// Only async-signal-safe work in the handler: the temporary file's name sits
// in a fixed buffer so that an interrupted run can remove it.
char temporario_pendente[4096];
volatile std::sig_atomic_t temporario_existe = 0;

extern "C" void remover_temporario_e_sair(int sinal) {
  if (temporario_existe) ::unlink(temporario_pendente);
  (void)std::signal(sinal, SIG_DFL);
  (void)std::raise(sinal);
}

void vigiar_sinais() {
  struct sigaction acao {};
  acao.sa_handler = remover_temporario_e_sair;
  sigemptyset(&acao.sa_mask);
  for (const int sinal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sinal, &acao, nullptr);
}

void esquecer_temporario(Gravacao& g) {
  temporario_existe = 0;
  g.nome_temporario.clear();
}

// Holds off the signals that would remove the temporary file while its name
// and the record of it disagree.
void segurar_sinais(bool segurar) {
  sigset_t sinais;
  sigemptyset(&sinais);
  for (const int sinal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sinais, sinal);
  ::sigprocmask(segurar ? SIG_BLOCK : SIG_UNBLOCK, &sinais, nullptr);
}

// A name a person recognises, should a killed run ever leave the file behind.
bool nome_temporario_para(const Gravacao& g, std::string& nome, std::string& erro) {
  std::string base = ".";
  base.append(base_de(g.alvo), 0, 200);
  base.append(".mudapalavra-XXXXXX");
  nome = juntar(pasta_de(g.alvo), base);
  if (nome.size() >= sizeof temporario_pendente) return falhar(erro, ENAMETOOLONG);
  return true;
}

bool criar_temporario_nomeado(Gravacao& g, std::string& erro) {
  std::string nome;
  if (!nome_temporario_para(g, nome, erro)) return false;
  std::memcpy(temporario_pendente, nome.c_str(), nome.size() + 1);
  segurar_sinais(true);
  const int fd = ::mkostemp(temporario_pendente, O_CLOEXEC);
  const int codigo = errno;
  temporario_existe = fd >= 0;
  segurar_sinais(false);
  if (fd < 0) return falhar(erro, codigo);
  g.temporario = fd;
  g.nome_temporario = temporario_pendente;
  return true;
}

// A temporary file beside the target, private until it takes the file's
// place. Where the system allows, it has no name until the very end, so not
// even a killed run leaves it behind.
bool criar_temporario(Gravacao& g, std::string& erro) {
  vigiar_sinais();
  if (::access("/proc/self/fd", X_OK) == 0) {
    const int fd = ::open(pasta_de(g.alvo).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      g.temporario = fd;
      return true;
    }
  }
  return criar_temporario_nomeado(g, erro);
}

// Links an unnamed temporary file into its folder, under a fresh name.
bool dar_nome_ao_temporario(Gravacao& g, std::string& erro) {
  const std::string origem = "/proc/self/fd/" + std::to_string(g.temporario);
  static constexpr std::string_view letras = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    std::string nome;
    if (!nome_temporario_para(g, nome, erro)) return false;
    unsigned char sorte[6];
    if (::getrandom(sorte, sizeof sorte, 0) != static_cast<ssize_t>(sizeof sorte)) return falhar(erro);
    for (std::size_t i = 0; i < sizeof sorte; ++i) nome[nome.size() - 6 + i] = letras[sorte[i] % letras.size()];
    std::memcpy(temporario_pendente, nome.c_str(), nome.size() + 1);
    segurar_sinais(true);
    const bool ligado = ::linkat(AT_FDCWD, origem.c_str(), AT_FDCWD, nome.c_str(), AT_SYMLINK_FOLLOW) == 0;
    const int codigo = errno;
    temporario_existe = ligado;
    segurar_sinais(false);
    if (ligado) {
      g.nome_temporario = nome;
      return true;
    }
    if (codigo != EEXIST) return falhar(erro, codigo);
  }
  return falhar(erro, EEXIST);
}

// Where the text can't take the file's place, it gathers in an unnamed file
// (beside the target, else in the system's temporary folder) or in memory,
// and is copied over the file only once all of it is known.
void preparar_copia_no_lugar(Gravacao& g) {
  g.modo = Gravacao::Modo::no_lugar;
  for (const std::string& pasta : {pasta_de(g.alvo), std::string("/tmp")}) {
    const int fd = ::open(pasta.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      g.temporario = fd;
      return;
    }
  }
}

bool copiar_atributos_estendidos(int de, int para) {
  const ssize_t tamanho = ::flistxattr(de, nullptr, 0);
  if (tamanho < 0) return errno == ENOTSUP;
  std::string nomes(static_cast<std::size_t>(tamanho), '\0');
  const ssize_t lidos = ::flistxattr(de, nomes.data(), nomes.size());
  if (lidos < 0) return false;
  nomes.resize(static_cast<std::size_t>(lidos));
  for (std::size_t i = 0; i < nomes.size(); i = nomes.find('\0', i) + 1) {
    const char* nome = nomes.c_str() + i;
    const ssize_t n = ::fgetxattr(de, nome, nullptr, 0);
    if (n < 0) return false;
    std::string valor(static_cast<std::size_t>(n), '\0');
    const ssize_t m = ::fgetxattr(de, nome, valor.data(), valor.size());
    if (m < 0 || ::fsetxattr(para, nome, valor.data(), static_cast<std::size_t>(m), 0) != 0) return false;
  }
  return true;
}

// Owner, group and extended attributes (ACLs among them) go on the
// temporary file before the text does.
bool dar_dono_e_atributos(int fd, const struct stat& original, int de) {
  if (::fchown(fd, original.st_uid, original.st_gid) != 0) return false;
  if (!copiar_atributos_estendidos(de, fd)) return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_uid == original.st_uid && st.st_gid == original.st_gid;
}

// The mode goes on last: a write by a process without privileges clears the
// set-id bits, and the system may silently refuse set-gid. False when the
// temporary file can't carry the file's mode.
bool dar_modo(int fd, int de) {
  struct stat original {};
  struct stat st {};
  return ::fstat(de, &original) == 0 && ::fchmod(fd, original.st_mode & 07777) == 0 && ::fstat(fd, &st) == 0 &&
         st.st_mode == original.st_mode;
}

bool preparar_arquivo_novo(Gravacao& g, std::string& erro) {
  const std::string base = base_de(g.alvo);
  if (g.alvo.empty()) return falhar(erro, ENOENT);
  if (base.empty() || base == "." || base == "..") return falhar(erro, EISDIR);
  g.criado = true;
  const mode_t mascara = ::umask(0);
  ::umask(mascara);
  if (!criar_temporario(g, erro)) return false;
  if (::fchmod(descritor(g.temporario), 0666 & ~mascara) == 0) return true;
  falhar(erro);
  desistir_da_gravacao(g);
  return false;
}

bool sincronizar(int fd, bool regular, std::string& erro) {
  if (::fsync(fd) == 0) return true;
  if (!regular && (errno == EINVAL || errno == EROFS)) return true;
  return falhar(erro);
}

bool copiar_para_o_original(Gravacao& g, std::string& erro) {
  const int fd = descritor(g.original);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return falhar(erro);
  const bool regular = S_ISREG(st.st_mode);
  const auto tamanho = static_cast<off_t>(g.tamanho);
  // Reserve the space first, so a full disk is found before a byte changes;
  // the size stays, so a failure here leaves the file exactly as it was.
  if (regular && tamanho > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, tamanho) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    return falhar(erro);
  }
  if (g.temporario >= 0) {
    std::string bloco(1 << 20, '\0');
    for (off_t pos = 0; pos < tamanho;) {
      const ssize_t n = ::pread(descritor(g.temporario), bloco.data(), bloco.size(), pos);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return falhar(erro, n < 0 ? errno : EIO);
      const bool ok = regular ? escrever_tudo_em(fd, bloco.data(), static_cast<std::size_t>(n), pos, erro)
                              : escrever_tudo(fd, bloco.data(), static_cast<std::size_t>(n), erro);
      if (!ok) return false;
      pos += n;
    }
  } else {
    const bool ok = regular ? escrever_tudo_em(fd, g.memoria.data(), g.memoria.size(), 0, erro)
                            : escrever_tudo(fd, g.memoria.data(), g.memoria.size(), erro);
    if (!ok) return false;
  }
  if (regular && ::ftruncate(fd, tamanho) != 0) return falhar(erro);
  return sincronizar(fd, regular, erro);
}

bool concluir_no_lugar(Gravacao& g, std::string& erro) {
  if (!copiar_para_o_original(g, erro)) return false;
  fechar(g.temporario);
  const int fd = descritor(g.original);
  g.original = -1;
  if (::close(fd) != 0 && errno != EINTR) return falhar(erro);
  return true;
}

bool colocar_no_lugar(Gravacao& g, std::string& erro) {
  const int fd = descritor(g.temporario);
  if (!g.criado && !dar_modo(fd, descritor(g.original))) {
    // The text is all in the temporary file: copy it over the file instead.
    if (!g.nome_temporario.empty()) ::unlink(g.nome_temporario.c_str());
    esquecer_temporario(g);
    g.modo = Gravacao::Modo::no_lugar;
    return concluir_no_lugar(g, erro);
  }
  if (!sincronizar(fd, true, erro)) return false;
  if (g.nome_temporario.empty() && !dar_nome_ao_temporario(g, erro)) return false;
  if (::close(fd) != 0) {
    g.temporario = -1;
    return falhar(erro);
  }
  g.temporario = -1;
  if (::rename(g.nome_temporario.c_str(), g.alvo.c_str()) != 0) return falhar(erro);
  esquecer_temporario(g);
  fechar(g.original);
  // The rename is only durable once the folder is; a failure here comes after
  // the new text is in place, so there is nothing left to undo.
  const int pasta = ::open(pasta_de(g.alvo).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pasta >= 0) {
    ::fsync(pasta);
    ::close(pasta);
  }
  return true;
}

}  // namespace

void preparar_processo() {
  // A size limit or a closed console must surface as a failed call, so the
  // run can clean up, not end the process halfway.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  (void)std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> argumentos_do_processo(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void escrever_no_console(Fluxo fluxo, std::string_view texto) {
  std::string ignorado;
  escrever_tudo(fluxo == Fluxo::saida ? STDOUT_FILENO : STDERR_FILENO, texto.data(), texto.size(), ignorado);
}

std::string data_hora_local() {
  const std::time_t agora = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&agora, &local);
  char texto[32];
  const std::size_t n = std::strftime(texto, sizeof texto, "%Y/%m/%d %H:%M:%S", &local);
  return std::string(texto, n);
}

void encerrar_processo(int status) {
  // Whatever ends the run, an unfinished rewrite leaves nothing behind.
  if (temporario_existe) ::unlink(temporario_pendente);
  std::exit(status);
}

Situacao consultar_caminho(const std::string& caminho) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0) return Situacao::ausente;
  return S_ISDIR(st.st_mode) ? Situacao::pasta : Situacao::arquivo;
}

EstiloDeCaminho estilo_dos_caminhos() { return EstiloDeCaminho::posix; }

bool listar_pasta(const std::string& pasta, std::vector<std::string>& nomes, std::string& erro) {
  DIR* d = ::opendir(pasta.c_str());
  if (d == nullptr) return falhar(erro);
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view nome = e->d_name;
    if (nome != "." && nome != "..") nomes.emplace_back(nome);
  }
  const int codigo = errno;
  ::closedir(d);
  return codigo == 0 || falhar(erro, codigo);
}

bool abrir_para_leitura(const std::string& caminho, Leitura& leitura, std::string& erro) {
  // Non-blocking, so that a FIFO without a writer can't hold the run.
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return falhar(erro);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    const int codigo = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? EINVAL : errno;
    ::close(fd);
    return falhar(erro, codigo);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  leitura.alca = fd;
  return true;
}

bool ler_bloco(Leitura& leitura, char* destino, std::size_t capacidade, std::size_t& lidos, std::string& erro) {
  for (;;) {
    const ssize_t n = ::read(descritor(leitura.alca), destino, capacidade);
    if (n >= 0) {
      lidos = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) return falhar(erro);
  }
}

void fechar_leitura(Leitura& leitura) { fechar(leitura.alca); }

bool abrir_para_gravacao(const std::string& caminho, Gravacao& g, std::string& erro) {
  g = Gravacao{};
  g.alvo = seguir_links(caminho);
  if (g.alvo.empty()) return falhar(erro, ENOENT);
  const int fd = ::open(g.alvo.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? preparar_arquivo_novo(g, erro) : falhar(erro);
  g.original = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    falhar(erro);
    desistir_da_gravacao(g);
    return false;
  }
  const bool regular = S_ISREG(st.st_mode);
  int recusa = 0;
  if (!regular && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) recusa = EINVAL;
  // Even where the system would let it through (root), a file that nobody may
  // write is left as it is.
  if (regular && (st.st_mode & 0222) == 0) recusa = EACCES;
  if (recusa != 0) {
    desistir_da_gravacao(g);
    return falhar(erro, recusa);
  }
  if (regular && st.st_nlink == 1 && criar_temporario(g, erro)) {
    if (dar_dono_e_atributos(descritor(g.temporario), st, fd)) return true;
    if (!g.nome_temporario.empty()) ::unlink(g.nome_temporario.c_str());
    fechar(g.temporario);
    esquecer_temporario(g);
  }
  preparar_copia_no_lugar(g);
  return true;
}

bool gravar_bloco(Gravacao& g, std::string_view texto, std::string& erro) {
  const std::uint64_t antes = g.tamanho;
  g.tamanho += texto.size();
  if (g.temporario < 0) {
    g.memoria.append(texto);
    return true;
  }
  const int fd = descritor(g.temporario);
  if (!escrever_tudo(fd, texto.data(), texto.size(), erro)) return false;
  // Start writing back every few MiB, so that the flush at the end finds
  // little left to do and the disk works while the text is being made.
  constexpr std::uint64_t trecho = std::uint64_t{8} << 20;
  if (antes / trecho != g.tamanho / trecho) {
    const std::uint64_t inicio = (g.tamanho / trecho - 1) * trecho;
    ::sync_file_range(fd, static_cast<off_t>(inicio), static_cast<off_t>(trecho), SYNC_FILE_RANGE_WRITE);
  }
  return true;
}

bool concluir_gravacao(Gravacao& g, std::string& erro) {
  return g.modo == Gravacao::Modo::substituir ? colocar_no_lugar(g, erro) : concluir_no_lugar(g, erro);
}

void desistir_da_gravacao(Gravacao& g) {
  if (!g.nome_temporario.empty()) ::unlink(g.nome_temporario.c_str());
  esquecer_temporario(g);
  fechar(g.temporario);
  fechar(g.original);
}
