#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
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
    case EROFS:
    // A mount point (a file bound over another), which no rename may
    // replace and which can still be written in place.
    case EBUSY: return Causa::recusada;
    case EEXIST: return Causa::existe;
    default: return Causa::outra;
  }
}

bool falhar(Erro& erro, int codigo = errno) {
  erro = {causa_de(codigo), descrever(codigo)};
  return false;
}

// The system's refusal, whatever the error's usual meaning.
bool recusar(Erro& erro, int codigo) {
  erro = {Causa::recusada, descrever(codigo)};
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
bool pseudo_sistema(unsigned long tipo) {
  switch (tipo) {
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

constexpr unsigned long overlayfs = 0x794c7630;

// The extended attribute that holds a rewrite's note on the file.
constexpr std::string_view nome_da_marca = "user.mudapalavra";

// Every signal that would end the run is blocked from the start, by one
// change of the mask: none ever cuts a call short, and the policy looks for
// one where giving up is still safe (interrupcao_pendente). One that must act
// then acts alone, by its default action, as it would have
// (soltar_interrupcoes); once the file holds the new text they stay blocked
// and go with the process. The lease break has a signal of its own, only
// ever looked at. This is the one state the platform keeps across calls.
struct Sinais {
  sigset_t do_chamador;  // the mask the process started with
  sigset_t segurados;    // those that end the run, less those the caller blocked
  int pendente = 0;      // the one seen, which acts once the file is whole
  bool concluido = false;
  bool escritor = false;  // the lease broke: another program opened the file for writing
  // The run's named temporary, removed on the way out.
  int pasta_do_temporario = -1;
  std::string temporario;
};
Sinais sinais;

// A signal of its own, so that a lease break is never taken for the user's
// interruption.
int sinal_do_arrendamento() { return SIGRTMIN + 3; }

// Every signal whose default action ends the process and that can be
// blocked, the real-time ones included; faults the kernel raises meet their
// default action whatever the mask.
constexpr int sinais_que_encerram[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                                       SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSEGV,  SIGBUS,
                                       SIGILL,    SIGFPE,  SIGTRAP, SIGSYS,  SIGABRT, SIGSTKFLT};

sigset_t sinais_que_param() {
  sigset_t todos;
  sigemptyset(&todos);
  for (const int sinal : sinais_que_encerram) sigaddset(&todos, sinal);
  for (int sinal = SIGRTMIN; sinal <= SIGRTMAX; ++sinal) sigaddset(&todos, sinal);
  return todos;
}

// Takes every instance of a blocked signal that is pending.
void descartar(int sinal) {
  sigset_t so_ele;
  sigemptyset(&so_ele);
  sigaddset(&so_ele, sinal);
  const struct timespec nada {};
  while (::sigtimedwait(&so_ele, nullptr, &nada) == sinal) {
  }
}

void registrar_temporario(const Local& local, const std::string& nome) {
  sinais.temporario = nome;
  sinais.pasta_do_temporario = descritor(local.pasta);
}

void remover_registrado() {
  if (!sinais.temporario.empty()) ::unlinkat(sinais.pasta_do_temporario, sinais.temporario.c_str(), 0);
  sinais.temporario.clear();
}

// A temporary file is registered, so that a signal or the fatal exit removes
// it; a backup is not: it must outlive a failed run.
bool criar_nomeado(const Local& local, const std::string& nome, bool registrar, mode_t modo, Temporario& t,
                   Erro& erro) {
  const int fd = ::openat(descritor(local.pasta), nome.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          modo);
  const int codigo = errno;
  if (fd >= 0 && registrar) registrar_temporario(local, nome);
  if (fd < 0) return falhar(erro, codigo);
  t = {fd, nome, {}, local.pasta};
  return true;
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
  id.pasta = S_ISDIR(st.st_mode);
  id.somente_leitura = (st.st_mode & 0222) == 0;
  return id;
}

std::vector<std::string> nomes_de_atributos(int fd, bool& ok) {
  ok = true;
  const ssize_t tamanho = ::flistxattr(fd, nullptr, 0);
  if (tamanho <= 0) {
    ok = tamanho == 0 || errno == ENOTSUP;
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

// How each file the run opened by name was reached, for when /proc can't
// say (a chroot, a namespace without it) or can't spell the path (deeper
// than PATH_MAX). The folder is the run's own copy of the descriptor.
struct Origem {
  int fd = -1;
  int pasta = AT_FDCWD;
  std::string caminho;
};

std::vector<Origem> origens;

void esquecer_origem(int fd) {
  for (auto i = origens.begin(); i != origens.end(); ++i) {
    if (i->fd != fd) continue;
    if (i->pasta != AT_FDCWD) ::close(i->pasta);
    origens.erase(i);
    return;
  }
}

void lembrar_origem(int fd, int pasta, const std::string& caminho) {
  esquecer_origem(fd);
  const int propria = pasta == AT_FDCWD ? AT_FDCWD : ::fcntl(pasta, F_DUPFD_CLOEXEC, 0);
  if (propria >= 0 || propria == AT_FDCWD) origens.push_back({fd, propria, caminho});
}

const Origem* origem_de(int fd) {
  for (const Origem& o : origens) {
    if (o.fd == fd) return &o;
  }
  return nullptr;
}

bool mesmo_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// /proc is missing, or holds nothing for this process.
bool sem_proc(int codigo) { return codigo == ENOENT || codigo == ENOTDIR; }

std::string proprio(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Opens again the file `fd` was opened as, by the name that reached it;
// fails with ENOENT when that name now reaches another file.
int reabrir_pela_origem(int fd, const struct stat& st, int modo) {
  const Origem* o = origem_de(fd);
  if (o == nullptr) {
    errno = ENOENT;
    return -1;
  }
  const int novo = ::openat(o->pasta, o->caminho.c_str(), modo);
  if (novo < 0) return -1;
  struct stat agora {};
  if (::fstat(novo, &agora) != 0 || !mesmo_inode(agora, st)) {
    ::close(novo);
    errno = ENOENT;
    return -1;
  }
  return novo;
}

bool ler_link(int pasta, const char* nome, std::string& destino) {
  for (std::size_t capacidade_ = 256;; capacidade_ *= 2) {
    destino.assign(capacidade_, '\0');
    const ssize_t n = ::readlinkat(pasta, nome, destino.data(), destino.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < destino.size()) {
      destino.resize(static_cast<std::size_t>(n));
      return true;
    }
  }
}

// Opens a folder relative to another, with read access where it can, so that
// it can be flushed.
int abrir_pasta_em(int base, const std::string& caminho) {
  const int fd = ::openat(base, caminho.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::openat(base, caminho.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string juntar(const std::string& pasta, const std::string& resto) {
  if (resto.starts_with('/') || pasta.empty() || pasta == ".") return resto;
  if (resto == ".") return pasta;
  return pasta.back() == '/' ? pasta + resto : pasta + "/" + resto;
}

// The folder and name the file was opened by, with each symbolic link of its
// last component followed, one folder descriptor after another: no path is
// ever longer than what the user typed or a link holds.
bool localizar_pela_origem(int fd, Local& local, Erro& erro) {
  const Origem* o = origem_de(fd);
  if (o == nullptr) return falhar(erro, ENOENT);
  int base = o->pasta;
  std::string caminho_pasta;
  std::string resto = o->caminho;
  int pasta = -1;
  for (int saltos = 0;; ++saltos) {
    const std::string parte_pasta = pasta_de(resto);
    const int nova = abrir_pasta_em(base, parte_pasta);
    if (nova < 0) {
      const int codigo = errno;
      if (pasta >= 0) ::close(pasta);
      return falhar(erro, codigo);
    }
    if (pasta >= 0) ::close(pasta);
    pasta = base = nova;
    caminho_pasta = juntar(caminho_pasta, parte_pasta);
    resto = base_de(resto);
    struct stat st {};
    if (::fstatat(pasta, resto.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string destino;
    if (saltos >= 40 || !ler_link(pasta, resto.c_str(), destino)) {
      const int codigo = saltos >= 40 ? ELOOP : errno;
      ::close(pasta);
      return falhar(erro, codigo);
    }
    resto = destino;
  }
  local.pasta = pasta;
  local.caminho_pasta = caminho_pasta;
  local.nome = resto;
  return true;
}

// Gives an unnamed file a name. Through /proc any user may; AT_EMPTY_PATH,
// where /proc is missing, may need a privilege.
int ligar(int fd, int pasta, const char* nome) {
  if (::linkat(AT_FDCWD, proprio(fd).c_str(), pasta, nome, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (!sem_proc(errno)) return -1;
  return ::linkat(fd, "", pasta, nome, AT_EMPTY_PATH);
}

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
  // Blocked too, a size limit or a closed console surfaces as a failed call,
  // so the run can clean up rather than end halfway.
  sigset_t bloqueados = sinais_que_param();
  sigaddset(&bloqueados, SIGPIPE);
  sigaddset(&bloqueados, SIGXFSZ);
  ::sigprocmask(SIG_BLOCK, &bloqueados, &sinais.do_chamador);
  sinais.segurados = sinais_que_param();
  for (int sinal = 1; sinal < NSIG; ++sinal) {
    if (sigismember(&sinais.do_chamador, sinal) == 1) sigdelset(&sinais.segurados, sinal);
  }
  sigdelset(&sinais.segurados, sinal_do_arrendamento());
}

std::vector<std::string> argumentos_do_processo(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// Arguments are bytes, which the program takes as they come.
std::size_t argumento_invalido() { return 0; }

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
  remover_registrado();
  std::exit(status);
}

char* reservar_memoria(std::size_t n) {
  // An anonymous mapping takes no descriptor: -1 is what mmap(2) asks for.
  // cppcheck-suppress invalidFunctionArg
  void* reserva = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return reserva == MAP_FAILED ? nullptr : static_cast<char*>(reserva);
}

void liberar_memoria(char* reserva, std::size_t n) {
  if (reserva != nullptr) ::munmap(reserva, n);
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

namespace {

// XFS_IOC_FSGEOMETRY_V1, the first form of the call, which every kernel with
// XFS answers; its flags lie at byte 92.
struct GeometriaXfs {
  alignas(8) unsigned char bytes[112];
};
constexpr unsigned long geometria_xfs = _IOR('X', 100, GeometriaXfs);
static_assert(geometria_xfs == 0x80705864);
constexpr std::uint32_t xfs_sem_caixa = 1U << 12;  // XFS_FSOP_GEOM_FLAGS_DIRV2CI: ASCII names folded

// True when a lookup in the open folder compares names byte for byte and
// reaches only entries its listing shows. Only file systems known to: ext4,
// f2fs and tmpfs fold the names of a folder marked casefold, XFS those of a
// volume made ascii-ci; overlayfs, FUSE and network file systems take names
// from elsewhere, which may fold them or hide entries from a listing.
bool compara_bytes(int pasta) {
  struct statfs fs {};
  if (::fstatfs(pasta, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9123683e:  // btrfs
    case 0x858458f6:  // ramfs
      return true;
    case 0xef53:        // ext2, ext3, ext4
    case 0xf2f52010:    // f2fs
    case 0x01021994: {  // tmpfs
      int bandeiras = 0;
      return ::ioctl(pasta, FS_IOC_GETFLAGS, &bandeiras) == 0 && (bandeiras & FS_CASEFOLD_FL) == 0;
    }
    case 0x58465342: {  // xfs
      GeometriaXfs geometria{};
      std::uint32_t bandeiras = 0;
      if (::ioctl(pasta, geometria_xfs, &geometria) != 0) return false;
      std::memcpy(&bandeiras, geometria.bytes + 92, sizeof bandeiras);
      return (bandeiras & xfs_sem_caixa) == 0;
    }
    default: return false;
  }
}

}  // namespace

bool grafia_da_entrada(const std::string& pasta, const std::string& nome, std::string& grafia, Erro& erro) {
  grafia.clear();
  if (nome.empty() || nome == "." || nome == ".." || nome.find('/') != std::string::npos) return falhar(erro, EINVAL);
  // The folder held open, so that the entry and the file system asked about
  // are those of one folder, whatever a rename does to the path meanwhile.
  const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return falhar(erro);
  struct stat st {};
  const bool existe = ::fstatat(fd, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const int codigo = errno;
  if (existe && compara_bytes(fd)) grafia = nome;
  ::close(fd);
  return existe || falhar(erro, codigo);
}

Erro erro_do_sistema(Motivo motivo) {
  const int codigo = motivo == Motivo::sem_memoria ? ENOMEM : motivo == Motivo::sem_permissao ? EACCES : EINVAL;
  return {causa_de(codigo), descrever(codigo)};
}

// The turn is taken on the open file (trancar_arquivo): `vez` stays empty.
bool abrir_para_leitura(const std::string& caminho, Alca& alca, Alca& /*vez*/, Erro& /*recusa_de_gravar*/, Erro& erro) {
  // Non-blocking, so that a FIFO without a writer can't hold the run.
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return falhar(erro);
  // Of the flags F_SETFL sets, the open gave O_NONBLOCK alone.
  ::fcntl(fd, F_SETFL, 0);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  lembrar_origem(fd, AT_FDCWD, caminho);
  alca = fd;
  return true;
}

bool reabrir_para_gravacao(Alca lido, Alca& alca, Erro& erro) {
  // Through the descriptor, not the name: the same file, whatever a link
  // or a rename did to the name meanwhile. Without /proc, by the name, if it
  // still reaches the same file.
  constexpr int modo = O_RDWR | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(proprio(descritor(lido)).c_str(), modo);
  if (fd < 0 && sem_proc(errno)) {
    struct stat st {};
    if (::fstat(descritor(lido), &st) != 0) return falhar(erro);
    fd = reabrir_pela_origem(descritor(lido), st, modo);
  }
  if (fd < 0) return falhar(erro);
  alca = fd;
  return true;
}

bool reabrir_pelo_nome(const Local& local, Alca& alca, Erro& erro) {
  const int fd = ::openat(descritor(local.pasta), local.nome.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return falhar(erro);
  lembrar_origem(fd, descritor(local.pasta), local.nome);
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
  if (alca >= 0) {
    if (!origens.empty()) esquecer_origem(descritor(alca));
    ::close(descritor(alca));
  }
  alca = sem_alca;
}

bool consultar(Alca alca, Identidade& identidade, Erro& erro) {
  struct stat st {};
  if (::fstat(descritor(alca), &st) != 0) return falhar(erro);
  identidade = identidade_de(st);
  struct statfs fs {};
  if (identidade.regular && ::fstatfs(descritor(alca), &fs) == 0) {
    const auto tipo = static_cast<unsigned long>(fs.f_type);
    if (pseudo_sistema(tipo)) identidade.regular = false;
    identidade.em_camadas = tipo == overlayfs;
  }
  return true;
}

bool localizar_aberto(Alca alca, Local& local, Erro& erro) {
  struct stat st {};
  if (::fstat(descritor(alca), &st) != 0) return falhar(erro);
  if (st.st_nlink == 0) return falhar(erro, ENOENT);
  // /proc spells the path whole, which it can't past PATH_MAX; the name the
  // file was opened by then serves, relative to folders held open.
  std::string caminho;
  if (!ler_link(AT_FDCWD, proprio(descritor(alca)).c_str(), caminho)) {
    if (!sem_proc(errno) && errno != ENAMETOOLONG) return falhar(erro);
    if (!localizar_pela_origem(descritor(alca), local, erro)) return false;
  } else if (abrir_pasta(pasta_de(caminho), local, erro)) {
    local.nome = base_de(caminho);
  } else if (!localizar_pela_origem(descritor(alca), local, erro)) {
    return false;
  }
  // The name found must reach this very file.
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
    lembrar_origem(fd, AT_FDCWD, caminho);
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
  lembrar_origem(fd2, AT_FDCWD, caminho);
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
  struct stat st_pasta {};
  if (::fstat(pasta, &st_pasta) != 0) return false;
  // The file's owner and whether it is a mount point (a file bound over the
  // name, a container's /etc/hosts), which rename refuses with EBUSY; older
  // kernels don't tell, and the rename's refusal then sends the run in place
  // all the same.
  struct statx stx {};
  const bool com_statx = ::statx(descritor(arquivo), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx) == 0;
  uid_t dono = stx.stx_uid;
  if (!com_statx || (stx.stx_mask & STATX_UID) == 0) {
    struct stat st {};
    if (::fstat(descritor(arquivo), &st) != 0) return false;
    dono = st.st_uid;
  }
  // In a sticky folder only the owner of the file or of the folder may
  // replace the file.
  if ((st_pasta.st_mode & S_ISVTX) != 0) {
    const uid_t eu = ::geteuid();
    if (eu != 0 && dono != eu && st_pasta.st_uid != eu) return false;
  }
  return !com_statx || (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
         (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
}

bool sortear_bytes(unsigned char* destino, std::size_t n, Erro& erro) {
  for (std::size_t feito = 0; feito < n;) {
    const ssize_t m = ::getrandom(destino + feito, n - feito, 0);
    if (m < 0) {
      if (errno == EINTR) continue;
      return falhar(erro);
    }
    feito += static_cast<std::size_t>(m);
  }
  return true;
}

std::size_t tamanho_maximo_de_nome(const Local& local) {
  const long limite = ::fpathconf(descritor(local.pasta), _PC_NAME_MAX);
  return limite <= 0 || limite > NAME_MAX ? NAME_MAX : static_cast<std::size_t>(limite);
}

namespace {

// The system applies the folder's default ACL to this mode, else the
// creation mask, as for any file made by name there.
mode_t modo_para(Uso uso) { return uso == Uso::arquivo_novo ? 0666 : 0600; }

}  // namespace

// An unnamed file only where it can be given a name later: through /proc, or
// AT_EMPTY_PATH, which may need a privilege, so not without /proc.
bool criar_sem_nome(const Local& local, Uso uso, Temporario& t, Erro& erro) {
  if (!usar_o_tmpfile || uso == Uso::copia) return falhar(erro, EOPNOTSUPP);
  const int fd = ::openat(descritor(local.pasta), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, modo_para(uso));
  if (fd < 0) return falhar(erro);
  if (::faccessat(AT_FDCWD, proprio(fd).c_str(), F_OK, 0) != 0) {
    ::close(fd);
    return falhar(erro, EOPNOTSUPP);
  }
  // The descriptor is the caller's now, in t.
  t = {fd, "", {}, local.pasta};
  // cppcheck-suppress resourceLeak
  return true;
}

bool criar_com_nome(const Local& local, const std::string& nome, Uso uso, Temporario& t, Erro& erro) {
  // A named file there would stay behind.
  if (pasta_so_acrescenta(descritor(local.pasta))) return falhar(erro, EPERM);
  return criar_nomeado(local, nome, uso != Uso::copia, modo_para(uso), t, erro);
}

bool dar_nome(const Local& local, const std::string& nome, Temporario& t, Erro& erro) {
  const bool ligado = ligar(descritor(t.alca), descritor(local.pasta), nome.c_str()) == 0;
  const int codigo = errno;
  if (ligado) registrar_temporario(local, nome);
  if (!ligado) return falhar(erro, codigo);
  t.nome = nome;
  return true;
}

namespace {

bool mesmo_texto(const Identidade& a, const Identidade& b) {
  return a.volume == b.volume && a.numero == b.numero && a.tamanho == b.tamanho && a.modificado == b.modificado;
}

}  // namespace

// The exchange keeps the former file under the temporary name.
Permuta permuta_do_sistema() { return Permuta::troca; }

bool dar_segundo_nome(const Local& local, const std::string& nome, Erro& erro) {
  const int pasta = descritor(local.pasta);
  return ::linkat(pasta, local.nome.c_str(), pasta, nome.c_str(), 0) == 0 || falhar(erro);
}

bool permutar_com_temporario(const Local& local, Alca& /*lido*/, Temporario& t, const std::string& /*reserva*/,
                             bool /*com_segundo_nome*/, std::string& antigo, bool& ficou_na_reserva, Erro& erro) {
  ficou_na_reserva = false;
  antigo.clear();
  const int pasta = descritor(local.pasta);
  // As it is before any other program can reach it by the file's name.
  // Unknown, it matches nothing, and no swap back takes the new text for
  // untouched.
  struct stat entrou {};
  t.entrou = ::fstat(descritor(t.alca), &entrou) == 0 ? identidade_de(entrou) : Identidade{};
  // The former file under the temporary name: nothing to clean up if a
  // signal ends the run now, and there to look at.
  if (::renameat2(pasta, t.nome.c_str(), pasta, local.nome.c_str(), RENAME_EXCHANGE) == 0) {
    sinais.temporario.clear();
    antigo = t.nome;
    t.nome.clear();
    fechar(t.alca);
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return falhar(erro);
  if (::renameat(pasta, t.nome.c_str(), pasta, local.nome.c_str()) != 0) return falhar(erro);
  sinais.temporario.clear();
  t.nome.clear();
  fechar(t.alca);
  return true;
}

bool desfazer_permuta(const Local& local, const std::string& antigo, Temporario& t, Erro& erro) {
  const int pasta = descritor(local.pasta);
  // Until the swap back, the temporary name holds the former file, which a
  // run that gives up must leave where the fatal line says it is.
  t.nome.clear();
  // Lines another program wrote in the new text since the swap are its own:
  // the new text then stays, the former file beside it.
  struct stat agora {};
  if (::fstatat(pasta, local.nome.c_str(), &agora, AT_SYMLINK_NOFOLLOW) != 0) return falhar(erro);
  if (t.entrou.numero == 0 || !mesmo_texto(identidade_de(agora), t.entrou)) return falhar(erro, EBUSY);
  const bool feito = ::renameat2(pasta, antigo.c_str(), pasta, local.nome.c_str(), RENAME_EXCHANGE) == 0;
  const int codigo = errno;
  if (feito) registrar_temporario(local, antigo);
  if (!feito) return falhar(erro, codigo);
  t.nome = antigo;
  return true;
}

bool remover_antigo(const Local& local, const std::string& antigo, bool& em_uso, Erro& erro) {
  em_uso = false;
  return ::unlinkat(descritor(local.pasta), antigo.c_str(), 0) == 0 || falhar(erro);
}

bool criar_pelo_temporario(const Local& local, Temporario& t, Erro& erro) {
  const int pasta = descritor(local.pasta);
  int codigo = 0;
  if (t.nome.empty()) {
    // linkat never replaces a name, so a file made meanwhile is kept.
    if (ligar(descritor(t.alca), pasta, local.nome.c_str()) != 0) codigo = errno;
  } else if (::renameat2(pasta, t.nome.c_str(), pasta, local.nome.c_str(), RENAME_NOREPLACE) != 0) {
    codigo = errno;
    if (codigo == EINVAL || codigo == ENOSYS) {
      codigo = ::linkat(pasta, t.nome.c_str(), pasta, local.nome.c_str(), 0) == 0 ? 0 : errno;
      if (codigo == 0) ::unlinkat(pasta, t.nome.c_str(), 0);
    }
  }
  if (codigo == 0) segurar_interrupcoes_ate_o_fim();
  if (codigo != 0) return falhar(erro, codigo);
  if (!t.nome.empty()) {
    sinais.temporario.clear();
    t.nome.clear();
  }
  fechar(t.alca);
  return true;
}

bool remover_temporario(const Local& local, Temporario& t) {
  bool removido = true;
  if (!t.nome.empty()) {
    removido = ::unlinkat(descritor(local.pasta), t.nome.c_str(), 0) == 0 || errno == ENOENT;
    if (t.nome == sinais.temporario) sinais.temporario.clear();
    t.nome.clear();
  }
  fechar(t.alca);
  return removido;
}

bool remover_nome(const Local& local) { return ::unlinkat(descritor(local.pasta), local.nome.c_str(), 0) == 0; }

namespace {

// Through a 64 KiB buffer on the stack, in a frame of its own, so that the
// usual copy, which the system makes, takes the stack no further down: each
// page it reaches first costs a fault.
[[gnu::noinline]] bool copiar_lendo(Alca de, Alca para, std::uint64_t posicao, std::uint64_t n, Erro& erro) {
  char bloco[64 * 1024];
  while (n > 0) {
    std::size_t lidos = 0;
    const std::size_t pedido = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof bloco));
    if (!ler_em(de, posicao, bloco, pedido, lidos, erro)) return false;
    if (lidos == 0) return falhar(erro, EIO);
    if (!escrever_em(para, posicao, bloco, lidos, erro)) return false;
    posicao += lidos;
    n -= lidos;
  }
  return true;
}

}  // namespace

bool copiar_trecho(Alca de, Alca para, std::uint64_t posicao, std::uint64_t n, Erro& erro) {
  auto origem = static_cast<off_t>(posicao);
  auto destino = static_cast<off_t>(posicao);
  while (n > 0) {
    const ssize_t feitos = ::copy_file_range(descritor(de), &origem, descritor(para), &destino,
                                             static_cast<std::size_t>(std::min<std::uint64_t>(n, 1U << 30)), 0);
    if (feitos < 0 && errno == EINTR) continue;
    if (feitos <= 0) {
      // Across file systems, or where the system can't: the usual way.
      if (feitos < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return falhar(erro);
      }
      return copiar_lendo(de, para, static_cast<std::uint64_t>(origem), n, erro);
    }
    n -= static_cast<std::uint64_t>(feitos);
  }
  return true;
}

bool compartilhar_blocos(Alca de, Alca para, bool& compartilhados, Erro& erro) {
  compartilhados = ::ioctl(descritor(para), FICLONE, descritor(de)) == 0;
  if (compartilhados) return true;
  // Only a failure of the disk or of space is one; the rest say the file
  // system, or this pair of files, can't share.
  return (errno != EIO && errno != ENOSPC && errno != EDQUOT && errno != ENOMEM) || falhar(erro);
}

bool tocar_no_arquivo(Alca alca, Erro& erro) {
  // Write permission is enough for "now", whatever the descriptor was opened for.
  return ::futimens(descritor(alca), nullptr) == 0 || falhar(erro);
}

bool sincronizar_pasta(const Local& local) { return ::fsync(descritor(local.pasta)) == 0; }

bool sincronizar_volume(Alca alca, Erro& erro) { return ::syncfs(descritor(alca)) == 0 || falhar(erro); }

bool pasta_volatil(const Local& local) {
  struct statfs fs {};
  if (::fstatfs(descritor(local.pasta), &fs) != 0) return false;
  const auto tipo = static_cast<unsigned long>(fs.f_type);
  return tipo == 0x01021994 /* tmpfs */ || tipo == 0x858458f6 /* ramfs */;
}

namespace {

// The file system keeps no user attributes here (vfat, exFAT, some FUSE and
// network ones).
bool sem_atributos(int codigo) { return codigo == ENOTSUP || codigo == EOPNOTSUPP; }

}  // namespace

bool marcar_arquivo(Alca arquivo, const std::string& marca, Erro& erro) {
  if (::fsetxattr(descritor(arquivo), nome_da_marca.data(), marca.data(), marca.size(), 0) == 0) return true;
  return sem_atributos(errno) ? recusar(erro, errno) : falhar(erro);
}

bool ler_marca(Alca arquivo, std::string& marca, Erro& erro) {
  marca.clear();
  const int fd = descritor(arquivo);
  const ssize_t n = ::fgetxattr(fd, nome_da_marca.data(), nullptr, 0);
  if (n < 0) return errno == ENODATA || sem_atributos(errno) || falhar(erro);
  marca.resize(static_cast<std::size_t>(n));
  const ssize_t lidos = ::fgetxattr(fd, nome_da_marca.data(), marca.data(), marca.size());
  // Changed between the two calls: as good as unreadable, which says nothing.
  if (lidos < 0) {
    marca.clear();
    return errno == ENODATA || errno == ERANGE || falhar(erro);
  }
  marca.resize(static_cast<std::size_t>(lidos));
  return true;
}

bool desmarcar_arquivo(Alca arquivo, Erro& erro) {
  if (::fremovexattr(descritor(arquivo), nome_da_marca.data()) == 0) return true;
  return errno == ENODATA || sem_atributos(errno) || falhar(erro);
}

namespace {

// Inode flags that describe the file and that its owner may set. A file
// that is append-only or immutable is never opened for writing.
constexpr int bandeiras_levadas = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                                  FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOMP_FL | FS_NOCOW_FL | FS_PROJINHERIT_FL |
                                  FS_DAX_FL;

// The extended flags not already among the inode flags.
constexpr unsigned xflags_levados = FS_XFLAG_REALTIME | FS_XFLAG_EXTSIZE | FS_XFLAG_NODEFRAG | FS_XFLAG_FILESTREAM |
                                    FS_XFLAG_COWEXTSIZE;

// The flags exactly, those the folder gave the new file included. Set while
// the file is empty: NOCOW and compression only take effect then.
bool copiar_bandeiras(int origem, int destino, Erro& erro) {
  int deles = 0;
  // A file system that keeps no flags has none to carry.
  if (::ioctl(origem, FS_IOC_GETFLAGS, &deles) != 0) deles = 0;
  deles &= bandeiras_levadas;
  int nossas = 0;
  if (::ioctl(destino, FS_IOC_GETFLAGS, &nossas) != 0) return deles == 0 || recusar(erro, errno);
  const int queridas = (nossas & ~bandeiras_levadas) | deles;
  if (queridas == nossas) return true;
  if (::ioctl(destino, FS_IOC_SETFLAGS, &queridas) != 0) return recusar(erro, errno);
  // Some file systems drop a flag they can't keep without a word.
  if (::ioctl(destino, FS_IOC_GETFLAGS, &nossas) != 0) return recusar(erro, errno);
  return (nossas & bandeiras_levadas) == deles || recusar(erro, EPERM);
}

bool mesmos_xattrs(const fsxattr& a, const fsxattr& b) {
  return (a.fsx_xflags & xflags_levados) == (b.fsx_xflags & xflags_levados) && a.fsx_extsize == b.fsx_extsize &&
         a.fsx_cowextsize == b.fsx_cowextsize && a.fsx_projid == b.fsx_projid;
}

// The project (and with it the project quota) and the extent size hints.
bool copiar_fsxattr(int origem, int destino, int pasta_do_destino, Erro& erro) {
  fsxattr deles{};
  if (::ioctl(origem, FS_IOC_FSGETXATTR, &deles) != 0) return true;
  // A folder that hands its project down takes in, by name, only files of
  // that project: a file of another is rewritten in place.
  fsxattr pasta{};
  if (pasta_do_destino >= 0 && ::ioctl(pasta_do_destino, FS_IOC_FSGETXATTR, &pasta) == 0 &&
      (pasta.fsx_xflags & FS_XFLAG_PROJINHERIT) != 0 && pasta.fsx_projid != deles.fsx_projid) {
    return recusar(erro, EXDEV);
  }
  fsxattr nossos{};
  if (::ioctl(destino, FS_IOC_FSGETXATTR, &nossos) != 0) return mesmos_xattrs(deles, fsxattr{}) || recusar(erro, errno);
  if (mesmos_xattrs(deles, nossos)) return true;
  fsxattr querido = nossos;
  querido.fsx_xflags = (nossos.fsx_xflags & ~xflags_levados) | (deles.fsx_xflags & xflags_levados);
  querido.fsx_extsize = deles.fsx_extsize;
  querido.fsx_cowextsize = deles.fsx_cowextsize;
  querido.fsx_projid = deles.fsx_projid;
  if (::ioctl(destino, FS_IOC_FSSETXATTR, &querido) != 0) return recusar(erro, errno);
  if (::ioctl(destino, FS_IOC_FSGETXATTR, &nossos) != 0) return recusar(erro, errno);
  return mesmos_xattrs(deles, nossos) || recusar(erro, EPERM);
}

}  // namespace

bool copiar_dono_e_atributos(Alca de, const Temporario& para, Erro& erro) {
  const int origem = descritor(de);
  const int destino = descritor(para.alca);
  struct stat st {};
  if (::fstat(origem, &st) != 0) return falhar(erro);
  if (::fchown(destino, st.st_uid, st.st_gid) != 0) return falhar(erro);
  struct stat dado {};
  if (::fstat(destino, &dado) != 0) return falhar(erro);
  if (dado.st_uid != st.st_uid || dado.st_gid != st.st_gid) return falhar(erro, EPERM);
  // Before the extended attributes: on btrfs, compression is both.
  if (!copiar_bandeiras(origem, destino, erro) || !copiar_fsxattr(origem, destino, descritor(para.pasta), erro))
    return false;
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
    if (nome == capacidade) continue;     // given with the mode, after the text
    if (nome == nome_da_marca) continue;  // a rewrite's note is the former file's
    std::string valor;
    if (!ler_atributo(origem, nome.c_str(), valor) ||
        ::fsetxattr(destino, nome.c_str(), valor.data(), valor.size(), 0) != 0) {
      return falhar(erro);
    }
  }
  return true;
}

bool provar_permissoes(Alca arquivo, Alca proprio, const Permissoes& p, Erro& erro) {
  // Without these, a write leaves the mode as it was.
  if ((p.modo & (S_ISUID | S_ISGID)) == 0 && !p.com_capacidade) return true;
  const int fd = descritor(proprio);
  struct stat st {};
  if (::fstat(descritor(arquivo), &st) != 0) return falhar(erro);
  // Who may give set-gid, set-uid and a capability depends on the file's
  // owner and group, so they come first.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) return falhar(erro);
  struct stat dado {};
  if (::fstat(fd, &dado) != 0) return falhar(erro);
  if (dado.st_uid != st.st_uid || dado.st_gid != st.st_gid) return recusar(erro, EPERM);
  const bool dadas = dar_permissoes(proprio, p, erro);
  // A backup may outlive the run: it must not stay set-id or privileged.
  if (p.com_capacidade && ::fremovexattr(fd, capacidade) != 0 && errno != ENODATA && dadas) return falhar(erro);
  if (::fchmod(fd, 0600) != 0 && dadas) return falhar(erro);
  return dadas;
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

bool trancar_arquivo(Alca lido, bool& ocupado, Erro& erro) {
  ocupado = false;
  if (::flock(descritor(lido), LOCK_EX | LOCK_NB) == 0) return true;
  ocupado = errno == EWOULDBLOCK;
  return ocupado || falhar(erro);
}

bool travado_por_outro(Alca lido, bool& travado, Erro& erro) {
  // Open file description locks see the classic record locks too.
  struct flock trava {};
  trava.l_type = F_WRLCK;
  trava.l_whence = SEEK_SET;
  if (::fcntl(descritor(lido), F_OFD_GETLK, &trava) != 0) return falhar(erro);
  travado = trava.l_type != F_UNLCK;
  return true;
}

bool vigiar_escritores(Alca lido, bool& ha_escritor, Erro& erro) {
  ha_escritor = false;
  const int fd = descritor(lido);
  if (::fcntl(fd, F_SETSIG, sinal_do_arrendamento()) != 0) return falhar(erro);
  descartar(sinal_do_arrendamento());
  sinais.escritor = false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return true;
  // Someone has the file open for writing, and may write to it at any time.
  ha_escritor = errno == EAGAIN;
  return ha_escritor || falhar(erro);
}

bool escritor_apareceu() {
  sigset_t pendentes;
  if (!sinais.escritor && ::sigpending(&pendentes) == 0) {
    sinais.escritor = sigismember(&pendentes, sinal_do_arrendamento()) == 1;
  }
  return sinais.escritor;
}

void deixar_de_vigiar(Alca lido) { (void)::fcntl(descritor(lido), F_SETLEASE, F_UNLCK); }

bool consultar_caminho_aberto(const std::string& caminho, Identidade& identidade, Erro& erro) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0) return falhar(erro);
  identidade = identidade_de(st);
  return true;
}

void esperar(int milissegundos) {
  struct timespec pausa {};
  pausa.tv_sec = milissegundos / 1000;
  pausa.tv_nsec = static_cast<long>(milissegundos % 1000) * 1000000;
  while (::nanosleep(&pausa, &pausa) != 0 && errno == EINTR) {
  }
}

// Every signal is held from the start.
void segurar_interrupcoes() {}

bool interrupcao_pendente() {
  if (sinais.concluido) return false;
  if (sinais.pendente != 0) return true;
  sigset_t pendentes;
  sigemptyset(&pendentes);
  if (::sigpending(&pendentes) != 0) return false;
  // As a rule none is: the run asks often, and looks no further then. Not
  // sigisemptyset, which here (glibc 2.36) calls a set that holds only
  // real-time signals empty.
  sigset_t nossos;
  sigset_t nenhum;
  sigemptyset(&nenhum);
  if (::sigandset(&nossos, &pendentes, &sinais.segurados) == 0 && std::memcmp(&nossos, &nenhum, sizeof nossos) == 0) {
    return false;
  }
  for (int sinal = 1; sinal < NSIG; ++sinal) {
    if (sigismember(&sinais.segurados, sinal) != 1 || sigismember(&pendentes, sinal) != 1) continue;
    // One the caller set to be ignored stays ignored: taken, and dropped.
    struct sigaction acao {};
    if (::sigaction(sinal, nullptr, &acao) == 0 && acao.sa_handler == SIG_IGN) {
      descartar(sinal);
      continue;
    }
    sinais.pendente = sinal;
    return true;
  }
  return false;
}

void soltar_interrupcoes() {
  if (!interrupcao_pendente()) return;
  remover_registrado();
  // Only this one acts, by its default action, as it would have.
  const int sinal = sinais.pendente;
  (void)std::signal(sinal, SIG_DFL);
  sigset_t so_ele;
  sigfillset(&so_ele);
  sigdelset(&so_ele, sinal);
  ::sigprocmask(SIG_SETMASK, &so_ele, nullptr);
  (void)std::raise(sinal);
}

void segurar_interrupcoes_ate_o_fim() { sinais.concluido = true; }
