#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "platform.h"
#include "utf8.h"

// Built without unnamed temporary files, the named ones that file systems
// such as vfat and exfat need are the only kind, and get tested.
#if defined(MUDAPALAVRA_SEM_O_TMPFILE)
constexpr bool usar_o_tmpfile = false;
#else
constexpr bool usar_o_tmpfile = true;
#endif

namespace {

std::string descrever(int codigo) { return std::strerror(codigo); }

Causa causa_de(int codigo) {
  switch (codigo) {
    case ENOENT:
    case ENOTDIR: return Causa::ausente;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EROFS: return Causa::recusada;
    case EEXIST: return Causa::existe;
    default: return Causa::outra;
  }
}

bool falhar(Erro& erro, int codigo = errno) {
  erro = {causa_de(codigo), descrever(codigo)};
  return false;
}

int descritor(Alca alca) { return static_cast<int>(alca); }

bool escrever_tudo(int fd, const char* dados, std::size_t n) {
  while (n > 0) {
    const ssize_t escritos = ::write(fd, dados, n);
    if (escritos < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    dados += escritos;
    n -= static_cast<std::size_t>(escritos);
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

// Pseudo-files look regular, but writing one changes the system, not a text.
bool pseudo_arquivo(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x62656570:  // configfs
    case 0xcafe4a11:  // bpf
    case 0xde5e81e4:  // efivarfs
      return true;
    default: return false;
  }
}

// Only async-signal-safe work in the handler: the temporary file's folder
// and name sit in fixed places so that an interrupted run can remove it.
char temporario_pendente[NAME_MAX + 1];
volatile int pasta_pendente = -1;
volatile std::sig_atomic_t temporario_existe = 0;
volatile std::sig_atomic_t segurando = 0;
volatile std::sig_atomic_t sinal_pendente = 0;
// The new text has taken the file's place: the run ends normally, whatever comes.
volatile std::sig_atomic_t concluido = 0;
sigset_t sinais_tratados;

// Signals a fault of the program itself raises: from the kernel, or an
// abort of our own, they keep the action the process started with.
constexpr int sinais_de_falha[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};
struct sigaction acao_herdada[NSIG];

bool de_falha(int sinal, const siginfo_t* info) {
  if (std::find(std::begin(sinais_de_falha), std::end(sinais_de_falha), sinal) == std::end(sinais_de_falha)) {
    return false;
  }
  return info == nullptr || info->si_code > 0 || info->si_pid == ::getpid();
}

extern "C" void tratar_sinal(int sinal, siginfo_t* info, void* /*contexto*/) {
  if (de_falha(sinal, info)) {
    // Returning repeats the faulting instruction, which then meets that action.
    ::sigaction(sinal, &acao_herdada[sinal], nullptr);
    return;
  }
  if (concluido) return;
  if (segurando) {
    if (sinal_pendente == 0) sinal_pendente = sinal;
    return;
  }
  if (temporario_existe) ::unlinkat(pasta_pendente, temporario_pendente, 0);
  (void)std::signal(sinal, SIG_DFL);
  (void)std::raise(sinal);
}

// With sinais_de_falha and the real-time ones, every signal whose default
// action ends the process and that a handler can catch. SIGPIPE and SIGXFSZ
// are ignored instead (preparar_processo).
constexpr int sinais_que_encerram[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                                       SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};

// A signal the caller chose to ignore (nohup, trap '' INT) stays ignored.
void tratar_se_nao_ignorado(int sinal) {
  if (::sigaction(sinal, nullptr, &acao_herdada[sinal]) == 0 && acao_herdada[sinal].sa_handler != SIG_IGN) {
    sigaddset(&sinais_tratados, sinal);
  }
}

// Holds off the signals while the temporary file's name and the record of
// it disagree, or while the new text takes the file's place.
void bloquear_sinais(bool bloquear) { ::sigprocmask(bloquear ? SIG_BLOCK : SIG_UNBLOCK, &sinais_tratados, nullptr); }

void registrar_temporario(const Local& local, const std::string& nome) {
  std::memcpy(temporario_pendente, nome.c_str(), nome.size() + 1);
  pasta_pendente = descritor(local.pasta);
  temporario_existe = 1;
}

// `.NAME.mudapalavra-XXXXXX`: a name a person recognises should a killed run
// leave it, within the folder's name limit and never cutting a character.
std::string nome_temporario_para(const Local& local) {
  static constexpr std::string_view sufixo = ".mudapalavra-XXXXXX";
  long limite = ::fpathconf(descritor(local.pasta), _PC_NAME_MAX);
  if (limite <= 0 || limite > NAME_MAX) limite = NAME_MAX;
  const std::size_t cabe = static_cast<std::size_t>(limite) - sufixo.size() - 1;
  // Built by appending, which GCC's -O3 restrict check accepts.
  std::string nome = ".";
  nome.append(cortar_utf8(local.nome, cabe));
  nome.append(sufixo);
  return nome;
}

bool sortear_nome(std::string& nome, Erro& erro) {
  static constexpr std::string_view letras = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char sorte[6];
  if (::getrandom(sorte, sizeof sorte, 0) != static_cast<ssize_t>(sizeof sorte)) return falhar(erro);
  for (std::size_t i = 0; i < sizeof sorte; ++i) nome[nome.size() - 6 + i] = letras[sorte[i] % letras.size()];
  return true;
}

// A temporary file is registered, so that a signal or the fatal exit removes
// it; a backup is not: it must outlive a failed run.
bool criar_nomeado(const Local& local, bool registrar, Temporario& t, Erro& erro) {
  std::string nome = nome_temporario_para(local);
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    if (!sortear_nome(nome, erro)) return false;
    bloquear_sinais(true);
    const int fd = ::openat(descritor(local.pasta), nome.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    const int codigo = errno;
    if (fd >= 0 && registrar) registrar_temporario(local, nome);
    bloquear_sinais(false);
    if (fd >= 0) {
      t = {fd, nome};
      return true;
    }
    if (codigo != EEXIST) return falhar(erro, codigo);
  }
  return falhar(erro, EEXIST);
}

bool abrir_pasta(const std::string& caminho, Local& local, Erro& erro) {
  // Read access lets the folder be flushed; a folder that only lets names
  // through is still a folder.
  int fd = ::open(caminho.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(caminho.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return falhar(erro);
  local.pasta = fd;
  local.caminho_pasta = caminho;
  return true;
}

Identidade identidade_de(const struct stat& st) {
  Identidade id;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.numero = static_cast<std::uint64_t>(st.st_ino);
  id.tamanho = static_cast<std::uint64_t>(st.st_size);
  id.modificado = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.alterado = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  id.links = static_cast<std::uint32_t>(st.st_nlink);
  id.regular = S_ISREG(st.st_mode);
  return id;
}

std::vector<std::string> nomes_de_atributos(int fd, bool& ok) {
  ok = true;
  const ssize_t tamanho = ::flistxattr(fd, nullptr, 0);
  if (tamanho < 0) {
    ok = errno == ENOTSUP;
    return {};
  }
  std::string nomes(static_cast<std::size_t>(tamanho), '\0');
  const ssize_t lidos = ::flistxattr(fd, nomes.data(), nomes.size());
  if (lidos < 0) {
    ok = false;
    return {};
  }
  nomes.resize(static_cast<std::size_t>(lidos));
  std::vector<std::string> lista;
  for (std::size_t i = 0; i < nomes.size(); i = nomes.find('\0', i) + 1) lista.emplace_back(nomes.c_str() + i);
  return lista;
}

bool ler_atributo(int fd, const char* nome, std::string& valor) {
  const ssize_t n = ::fgetxattr(fd, nome, nullptr, 0);
  if (n < 0) return false;
  valor.assign(static_cast<std::size_t>(n), '\0');
  const ssize_t m = ::fgetxattr(fd, nome, valor.data(), valor.size());
  if (m < 0) return false;
  valor.resize(static_cast<std::size_t>(m));
  return true;
}

constexpr const char* capacidade = "security.capability";

}  // namespace

void preparar_processo() {
  // A descriptor 0, 1 or 2 the caller closed would be the first one a file
  // of the run gets, and the messages meant for the console would land in it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int nulo = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // Without a null device, a descriptor that takes no writes.
    if (nulo < 0) nulo = ::open("/", O_PATH | O_DIRECTORY);
    if (nulo > fd) {
      ::dup2(nulo, fd);
      ::close(nulo);
    }
  }
  // A size limit or a closed console must surface as a failed call, so the
  // run can clean up, not end the process halfway.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  (void)std::signal(SIGPIPE, SIG_IGN);
  struct sigaction acao {};
  acao.sa_sigaction = tratar_sinal;
  acao.sa_flags = SA_SIGINFO;
  sigemptyset(&acao.sa_mask);
  sigemptyset(&sinais_tratados);
  for (const int sinal : sinais_que_encerram) tratar_se_nao_ignorado(sinal);
  for (const int sinal : sinais_de_falha) tratar_se_nao_ignorado(sinal);
  for (int sinal = SIGRTMIN; sinal <= SIGRTMAX; ++sinal) tratar_se_nao_ignorado(sinal);
  // Each handler holds off the others, so that two never race for the file.
  acao.sa_mask = sinais_tratados;
  for (int sinal = 1; sinal < NSIG; ++sinal) {
    if (sigismember(&sinais_tratados, sinal) == 1) ::sigaction(sinal, &acao, nullptr);
  }
}

std::vector<std::string> argumentos_do_processo(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void escrever_no_console(Fluxo fluxo, std::string_view texto) {
  (void)escrever_tudo(fluxo == Fluxo::saida ? STDOUT_FILENO : STDERR_FILENO, texto.data(), texto.size());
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
  if (temporario_existe) ::unlinkat(pasta_pendente, temporario_pendente, 0);
  std::exit(status);
}

Situacao consultar_caminho(const std::string& caminho) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0) return Situacao::ausente;
  return S_ISDIR(st.st_mode) ? Situacao::pasta : Situacao::arquivo;
}

bool entrada_existe(const std::string& caminho) {
  struct stat st {};
  return ::lstat(caminho.c_str(), &st) == 0;
}

EstiloDeCaminho estilo_dos_caminhos() { return EstiloDeCaminho::posix; }

bool listar_pasta(const std::string& pasta, std::vector<std::string>& nomes, Erro& erro) {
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

std::string descricao_sem_memoria() { return descrever(ENOMEM); }

bool abrir_para_leitura(const std::string& caminho, Alca& alca, Erro& erro) {
  // Non-blocking, so that a FIFO without a writer can't hold the run.
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return falhar(erro);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    falhar(erro);
    ::close(fd);
    return false;
  }
  if (!(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) || (S_ISREG(st.st_mode) && pseudo_arquivo(fd))) {
    ::close(fd);
    erro = {Causa::outra, descrever(EINVAL)};
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  alca = fd;
  return true;
}

bool reabrir_para_gravacao(Alca lido, Alca& alca, Erro& erro) {
  struct stat st {};
  if (::fstat(descritor(lido), &st) != 0) return falhar(erro);
  if (S_ISDIR(st.st_mode)) return falhar(erro, EISDIR);
  // Even where the system would let it through (root), a file that nobody
  // may write is left as it is.
  if ((st.st_mode & 0222) == 0) return falhar(erro, EACCES);
  // Through the descriptor, not the name: the same file, whatever a link
  // or a rename did to the name meanwhile.
  const std::string proprio = "/proc/self/fd/" + std::to_string(lido);
  const int fd = ::open(proprio.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return falhar(erro);
  alca = fd;
  return true;
}

bool reabrir_pelo_nome(const Local& local, Alca& alca, Erro& erro) {
  const int fd = ::openat(descritor(local.pasta), local.nome.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return falhar(erro);
  alca = fd;
  return true;
}

bool ler_em(Alca alca, std::uint64_t posicao, char* destino, std::size_t capacidade_, std::size_t& lidos, Erro& erro) {
  for (;;) {
    const ssize_t n = ::pread(descritor(alca), destino, capacidade_, static_cast<off_t>(posicao));
    if (n >= 0) {
      lidos = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) return falhar(erro);
  }
}

bool escrever_em(Alca alca, std::uint64_t posicao, const char* dados, std::size_t n, Erro& erro) {
  // Start writing back every few MiB, so that the flush at the end finds
  // little left to do and the disk works while the text is being made.
  constexpr std::uint64_t trecho = std::uint64_t{8} << 20;
  const std::uint64_t comeco = posicao;
  const std::uint64_t fim = posicao + n;
  while (n > 0) {
    const ssize_t escritos = ::pwrite(descritor(alca), dados, n, static_cast<off_t>(posicao));
    if (escritos < 0) {
      if (errno == EINTR) continue;
      return falhar(erro);
    }
    if (escritos == 0) return falhar(erro, EIO);
    dados += escritos;
    n -= static_cast<std::size_t>(escritos);
    posicao += static_cast<std::uint64_t>(escritos);
  }
  if (comeco / trecho != fim / trecho) {
    const std::uint64_t inicio = (fim / trecho - 1) * trecho;
    ::sync_file_range(descritor(alca), static_cast<off_t>(inicio), static_cast<off_t>(trecho), SYNC_FILE_RANGE_WRITE);
  }
  return true;
}

bool sincronizar(Alca alca, Erro& erro) { return ::fsync(descritor(alca)) == 0 || falhar(erro); }

bool truncar(Alca alca, std::uint64_t tamanho, Erro& erro) {
  return ::ftruncate(descritor(alca), static_cast<off_t>(tamanho)) == 0 || falhar(erro);
}

void fechar(Alca& alca) {
  if (alca >= 0) ::close(descritor(alca));
  alca = sem_alca;
}

bool consultar(Alca alca, Identidade& identidade, Erro& erro) {
  struct stat st {};
  if (::fstat(descritor(alca), &st) != 0) return falhar(erro);
  identidade = identidade_de(st);
  return true;
}

bool localizar_aberto(Alca alca, Local& local, Erro& erro) {
  struct stat st {};
  if (::fstat(descritor(alca), &st) != 0) return falhar(erro);
  if (st.st_nlink == 0) return falhar(erro, ENOENT);
  const std::string proprio = "/proc/self/fd/" + std::to_string(alca);
  std::string caminho(PATH_MAX, '\0');
  const ssize_t n = ::readlink(proprio.c_str(), caminho.data(), caminho.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= caminho.size()) return falhar(erro, n < 0 ? errno : ENAMETOOLONG);
  caminho.resize(static_cast<std::size_t>(n));
  if (!abrir_pasta(pasta_de(caminho), local, erro)) return false;
  local.nome = base_de(caminho);
  // The name the system gives must reach this very file.
  struct stat pelo_nome {};
  if (::fstatat(descritor(local.pasta), local.nome.c_str(), &pelo_nome, AT_SYMLINK_NOFOLLOW) != 0 ||
      pelo_nome.st_dev != st.st_dev || pelo_nome.st_ino != st.st_ino) {
    fechar_local(local);
    return falhar(erro, ENOENT);
  }
  return true;
}

bool abrir_pasta_de(const std::string& caminho, Local& local, Erro& erro) {
  const std::string base = base_de(caminho);
  if (caminho.empty()) return falhar(erro, ENOENT);
  if (base.empty() || base == "." || base == "..") return falhar(erro, EISDIR);
  if (!abrir_pasta(pasta_de(caminho), local, erro)) return false;
  local.nome = base;
  struct stat st {};
  if (::fstatat(descritor(local.pasta), base.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
    fechar_local(local);
    return falhar(erro, EISDIR);
  }
  return true;
}

bool abrir_pasta_temporaria(Local& local, Erro& erro) {
  const char* tmpdir = std::getenv("TMPDIR");
  return abrir_pasta(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp", local, erro);
}

void fechar_local(Local& local) { fechar(local.pasta); }

std::string caminho_no_local(const Local& local, const std::string& nome) {
  const std::string& pasta = local.caminho_pasta;
  if (pasta.empty() || pasta.back() == '/') return pasta + nome;
  return pasta + "/" + nome;
}

bool e_link(const Local& local) {
  struct stat st {};
  return ::fstatat(descritor(local.pasta), local.nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool criar_pelo_link(const std::string& caminho, Alca& alca, Erro& erro) {
  const int fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    alca = fd;
    return true;
  }
  if (errno != EEXIST) return falhar(erro);
  // O_EXCL never follows a link; without it the system follows it and applies its
  // protections. A target that exists meanwhile is not ours to take.
  const int fd2 = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd2 < 0) return falhar(erro);
  struct stat st {};
  if (::fstat(fd2, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
    ::close(fd2);
    return falhar(erro, EEXIST);
  }
  alca = fd2;
  return true;
}

bool consultar_nome(const Local& local, Identidade& identidade, Erro& erro) {
  struct stat st {};
  if (::fstatat(descritor(local.pasta), local.nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return falhar(erro);
  identidade = identidade_de(st);
  return true;
}

namespace {

// Names may be added to an append-only folder, never taken away again.
bool pasta_so_acrescenta(int pasta) {
  int bandeiras = 0;
  return ::ioctl(pasta, FS_IOC_GETFLAGS, &bandeiras) == 0 && (bandeiras & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

}  // namespace

bool pasta_aceita_troca(const Local& local, Alca arquivo) {
  const int pasta = descritor(local.pasta);
  if (pasta_so_acrescenta(pasta)) return false;
  // In a sticky folder only the owner of the file or of the folder may
  // replace the file.
  struct stat st_pasta {};
  struct stat st {};
  if (::fstat(pasta, &st_pasta) != 0 || ::fstat(descritor(arquivo), &st) != 0) return false;
  const uid_t eu = ::geteuid();
  return (st_pasta.st_mode & S_ISVTX) == 0 || eu == 0 || st.st_uid == eu || st_pasta.st_uid == eu;
}

bool criar_temporario(const Local& local, bool nomeado, Temporario& t, Erro& erro) {
  if (!nomeado && usar_o_tmpfile) {
    const int fd = ::openat(descritor(local.pasta), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The descriptor is the caller's now, in t.
      t = {fd, ""};
      // cppcheck-suppress resourceLeak
      return true;
    }
  }
  // A named file there would stay behind.
  if (pasta_so_acrescenta(descritor(local.pasta))) return falhar(erro, EPERM);
  return criar_nomeado(local, !nomeado, t, erro);
}

bool dar_nome(const Local& local, Temporario& t, Erro& erro) {
  const std::string origem = "/proc/self/fd/" + std::to_string(t.alca);
  std::string nome = nome_temporario_para(local);
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    if (!sortear_nome(nome, erro)) return false;
    bloquear_sinais(true);
    const bool ligado = ::linkat(AT_FDCWD, origem.c_str(), descritor(local.pasta), nome.c_str(), AT_SYMLINK_FOLLOW) ==
                        0;
    const int codigo = errno;
    if (ligado) registrar_temporario(local, nome);
    bloquear_sinais(false);
    if (ligado) {
      t.nome = nome;
      return true;
    }
    if (codigo != EEXIST) return falhar(erro, codigo);
  }
  return falhar(erro, EEXIST);
}

bool substituir_pelo_temporario(const Local& local, Temporario& t, Erro& erro) {
  const int pasta = descritor(local.pasta);
  // The replacement and the hold that follows it are one step to a signal.
  bloquear_sinais(true);
  const bool trocado = ::renameat(pasta, t.nome.c_str(), pasta, local.nome.c_str()) == 0;
  const int codigo = errno;
  if (trocado) segurar_interrupcoes_ate_o_fim();
  bloquear_sinais(false);
  if (!trocado) return falhar(erro, codigo);
  temporario_existe = 0;
  t.nome.clear();
  fechar(t.alca);
  return true;
}

bool criar_pelo_temporario(const Local& local, Temporario& t, Erro& erro) {
  const int pasta = descritor(local.pasta);
  // The new name and the hold that follows it are one step to a signal.
  bloquear_sinais(true);
  int codigo = 0;
  if (t.nome.empty()) {
    // linkat never replaces a name, so a file made meanwhile is kept.
    const std::string origem = "/proc/self/fd/" + std::to_string(t.alca);
    if (::linkat(AT_FDCWD, origem.c_str(), pasta, local.nome.c_str(), AT_SYMLINK_FOLLOW) != 0) codigo = errno;
  } else if (::renameat2(pasta, t.nome.c_str(), pasta, local.nome.c_str(), RENAME_NOREPLACE) != 0) {
    codigo = errno;
    if (codigo == EINVAL || codigo == ENOSYS) {
      codigo = ::linkat(pasta, t.nome.c_str(), pasta, local.nome.c_str(), 0) == 0 ? 0 : errno;
      if (codigo == 0) ::unlinkat(pasta, t.nome.c_str(), 0);
    }
  }
  if (codigo == 0) segurar_interrupcoes_ate_o_fim();
  bloquear_sinais(false);
  if (codigo != 0) return falhar(erro, codigo);
  if (!t.nome.empty()) {
    temporario_existe = 0;
    t.nome.clear();
  }
  fechar(t.alca);
  return true;
}

bool remover_temporario(const Local& local, Temporario& t) {
  bool removido = true;
  if (!t.nome.empty()) {
    bloquear_sinais(true);
    removido = ::unlinkat(descritor(local.pasta), t.nome.c_str(), 0) == 0 || errno == ENOENT;
    if (temporario_existe && t.nome == temporario_pendente) temporario_existe = 0;
    bloquear_sinais(false);
    t.nome.clear();
  }
  fechar(t.alca);
  return removido;
}

void remover_nome(const Local& local) { ::unlinkat(descritor(local.pasta), local.nome.c_str(), 0); }

void sincronizar_pasta(const Local& local) { ::fsync(descritor(local.pasta)); }

bool copiar_dono_e_atributos(Alca de, Alca para, Erro& erro) {
  const int origem = descritor(de);
  const int destino = descritor(para);
  struct stat st {};
  if (::fstat(origem, &st) != 0) return falhar(erro);
  if (::fchown(destino, st.st_uid, st.st_gid) != 0) return falhar(erro);
  struct stat dado {};
  if (::fstat(destino, &dado) != 0) return falhar(erro);
  if (dado.st_uid != st.st_uid || dado.st_gid != st.st_gid) return falhar(erro, EPERM);
  bool ok_origem = true;
  bool ok_destino = true;
  const std::vector<std::string> deles = nomes_de_atributos(origem, ok_origem);
  // A folder's default ACL gave the new file entries the file never had.
  for (const std::string& nome : nomes_de_atributos(destino, ok_destino)) {
    if (std::find(deles.begin(), deles.end(), nome) == deles.end() && ::fremovexattr(destino, nome.c_str()) != 0) {
      return falhar(erro);
    }
  }
  if (!ok_origem || !ok_destino) return falhar(erro);
  for (const std::string& nome : deles) {
    if (nome == capacidade) continue;  // given with the mode, after the text
    std::string valor;
    if (!ler_atributo(origem, nome.c_str(), valor) ||
        ::fsetxattr(destino, nome.c_str(), valor.data(), valor.size(), 0) != 0) {
      return falhar(erro);
    }
  }
  return true;
}

bool guardar_permissoes(Alca alca, Permissoes& p, Erro& erro) {
  struct stat st {};
  if (::fstat(descritor(alca), &st) != 0) return falhar(erro);
  p.modo = static_cast<std::uint32_t>(st.st_mode & 07777);
  p.com_capacidade = ler_atributo(descritor(alca), capacidade, p.capacidade);
  return true;
}

bool dar_permissoes(Alca alca, const Permissoes& p, Erro& erro) {
  const int fd = descritor(alca);
  if (::fchmod(fd, static_cast<mode_t>(p.modo)) != 0) return falhar(erro);
  if (p.com_capacidade && ::fsetxattr(fd, capacidade, p.capacidade.data(), p.capacidade.size(), 0) != 0) {
    return falhar(erro);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return falhar(erro);
  // The system may silently refuse set-gid.
  if ((st.st_mode & 07777) != p.modo) return falhar(erro, EPERM);
  return true;
}

bool dar_modo_de_arquivo_novo(Alca alca, Erro& erro) {
  const mode_t mascara = ::umask(0);
  ::umask(mascara);
  return ::fchmod(descritor(alca), 0666 & ~mascara) == 0 || falhar(erro);
}

void segurar_interrupcoes() { segurando = 1; }

bool interrupcao_pendente() { return sinal_pendente != 0 && concluido == 0; }

void soltar_interrupcoes() {
  if (concluido) return;
  segurando = 0;
  if (sinal_pendente != 0) {
    if (temporario_existe) ::unlinkat(pasta_pendente, temporario_pendente, 0);
    (void)std::signal(sinal_pendente, SIG_DFL);
    (void)std::raise(sinal_pendente);
  }
}

void segurar_interrupcoes_ate_o_fim() {
  concluido = 1;
  segurando = 1;
}
