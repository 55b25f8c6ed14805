#include "Spawn.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvane::platform {

namespace {

// A program and its arguments as execve takes them; the strings live as long as the object.
class ArgumentVector {
public:
    ArgumentVector(const QString& program, const QStringList& arguments)
    {
        storage_.append(QFile::encodeName(program));
        for (const QString& argument : arguments)
            storage_.append(argument.toLocal8Bit());
        // The pointers lead into the byte arrays' own buffers, so storage_ must not change once
        // they are taken. The closing null tells execve where the array ends.
        for (QByteArray& item : storage_)
            pointers_.push_back(item.data());
        pointers_.push_back(nullptr);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    char* program() const { return pointers_.front(); }
    char** argv() { return pointers_.data(); }

private:
    QList<QByteArray> storage_;
    std::vector<char*> pointers_;
};

} // namespace

pid_t spawnProgram(const QString& program, const QStringList& arguments, const SpawnOptions& options)
{
    ArgumentVector argv(program, arguments);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.inputFromNull)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.outputFd, STDOUT_FILENO);
    if (!options.errorToOutput)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    else if (options.outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.outputFd, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession)
        flags |= POSIX_SPAWN_SETSID;
    else if (options.newProcessGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    QList<QByteArray> environmentStorage;
    std::vector<char*> envp;
    if (options.environment) {
        for (const QString& item : *options.environment)
            environmentStorage.append(item.toLocal8Bit());
        for (QByteArray& item : environmentStorage)
            envp.push_back(item.data());
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    const int result = posix_spawn(&pid, argv.program(), &actions, &attributes, argv.argv(),
                                   options.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return result == 0 ? pid : -1;
}

namespace {

// Messages on the start pipe: which step spoke, and its value.
struct StartMessage {
    int kind; // kPid, kForkFailed, kExecFailed
    int value;
};
constexpr int kPid = 1;
constexpr int kForkFailed = 2;
constexpr int kExecFailed = 3;

// A message is far smaller than PIPE_BUF, so those of the two writing processes cannot mix in the
// pipe.
void tell(int fd, int kind, int value)
{
    const StartMessage message{kind, value};
    while (::write(fd, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

} // namespace

DetachedStart spawnDetached(const QString& program, const QStringList& arguments,
                            const QStringList& environment, int inheritedFd)
{
    return spawnDetached(program, arguments, environment,
                         inheritedFd >= 0 ? std::vector<int>{inheritedFd} : std::vector<int>{});
}

DetachedStart spawnDetached(const QString& program, const QStringList& arguments,
                            const QStringList& environment, const std::vector<int>& inheritedFds)
{
    // Everything the children need is prepared before fork: after it only async-signal-safe calls.
    ArgumentVector argv(program, arguments);
    QList<QByteArray> environmentStorage;
    for (const QString& item : environment)
        environmentStorage.append(item.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& item : environmentStorage)
        envp.push_back(item.data());
    envp.push_back(nullptr);

    DetachedStart result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return result;
    }
    if (intermediate == 0) {
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0) {
            tell(pipeFds[1], kForkFailed, errno);
            ::_exit(1);
        }
        if (child > 0) {
            tell(pipeFds[1], kPid, int(child));
            ::_exit(0);
        }
        struct sigaction defaults = {};
        defaults.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP)
                ::sigaction(signal, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO)
                ::close(null);
        }
        // Descriptors of the caller (sockets to the application, open files) stay behind; the
        // start pipe is already close-on-exec.
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        // The standard streams were replaced above: a descriptor among them cannot be handed on.
        for (const int inheritedFd : inheritedFds)
            if (inheritedFd <= STDERR_FILENO || ::fcntl(inheritedFd, F_SETFD, 0) != 0) {
                tell(pipeFds[1], kExecFailed, inheritedFd <= STDERR_FILENO ? EBADF : errno);
                ::_exit(127);
            }
        ::execve(argv.program(), argv.argv(), envp.data());
        tell(pipeFds[1], kExecFailed, errno);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe reaches its end when the program was executed (close-on-exec) or gave up.
    StartMessage message;
    ssize_t got;
    while ((got = ::read(pipeFds[0], &message, sizeof message)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (got != sizeof message)
            break;
        if (message.kind == kPid)
            result.pid = message.value;
        else
            result.error = QString::fromLocal8Bit(std::strerror(message.value));
    }
    ::close(pipeFds[0]);
    if (!result.error.isEmpty())
        result.pid = -1;
    else if (result.pid <= 0)
        result.error = QStringLiteral("the program could not be started");
    return result;
}

} // namespace orvane::platform
