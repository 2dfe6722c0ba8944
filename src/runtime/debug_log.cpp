/*
 * Implements the process log. Each line is time-stamped and formatted on the caller's stack, or on
 * the heap when long, then written under one mutex to the current file or to standard output.
 * OpenFile chooses the file: it appends to the newest log while that log is under fileLimit,
 * otherwise it creates a new one, deleting the oldest first when the folder is full. Write calls
 * OpenFile again once a file grows past the limit. At construction, a core dump newer than its
 * marker is first turned into a crash report of gdb backtraces, and only then is the ordinary log
 * opened.
 */
#include "runtime/debug_log.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "build.h"
#include "runtime/assertion.h"

// Another static initialiser may already have called Create, so this gets the same instance and
// `debug` is set either way.
IDebug* debug = IDebug::Create();

IDebug* IDebug::Create()
{
    // A function-local static is initialised once even under concurrent calls, so the singleton
    // cannot be built twice.
    static Debug* const instance = new Debug("/var/log/apps/", "/var/log/core_dumps/");
    debug = instance;
    return instance;
}

namespace {

std::string ReadProgramName()
{
    // readlink does not terminate the string, so one byte is kept free for the terminator written
    // just below.
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) FATAL("AppPrintfFile::AppPrintfFile readlink returned no file path");
    path[length] = 0;
    char const* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool Exists(std::string const& path, struct stat& info)
{
    return stat(path.c_str(), &info) == 0;
}

// Compares seconds, then nanoseconds; equal times give false in both directions.
bool NewerThan(struct stat const& a, struct stat const& b)
{
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// "%m-%d %H:%M:%S.mmm " in UTC; returns the length.
int TimeStamp(char* out, size_t size)
{
    // The stamp "%m-%d %H:%M:%S" is 14 characters, and ".mmm " adds 5, so a normal return is 19.
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm utc;
    gmtime_r(&now.tv_sec, &utc);
    size_t length = strftime(out, size, "%m-%d %H:%M:%S", &utc);
    return int(length) + snprintf(out + length, size - length, ".%03u ", unsigned(now.tv_usec / 1000));
}

struct LogFileEntry {
    std::string name;
    struct stat info;
};

// Acts as a strict ordering, so the scan in OpenFile finds a single oldest and newest even when
// write times are equal.
bool Older(LogFileEntry const& a, LogFileEntry const& b)
{
    // Names carry the creation time, so they break ties of equal write times.
    if (NewerThan(b.info, a.info)) return true;
    if (NewerThan(a.info, b.info)) return false;
    return a.name < b.name;
}

}  // namespace

Debug::Debug(char const* logRoot, char const* coreRoot) : program(ReadProgramName()), coreRoot(coreRoot)
{
    // The folder is only composed here; if it does not exist, OpenFile leaves `file` null and
    // lines go to standard output.
    folder = std::string(logRoot) + program + "/";
    debuggerPresent = DebuggerAttached();
    // With a tracer attached there is no file and no crash report, so every line goes to standard
    // output.
    if (debuggerPresent) return;
    // Runs before OpenFile(false) because it uses `file` for the crash report and closes it again
    // afterwards.
    CheckCoreDump();
    OpenFile(false);
    if (coreDumped)
        printf("Core dumped due to a crash (current app build %s). Take a look at the core dump backtrace files!",
               MESSAGES_BUILD);
}

Debug::~Debug()
{
    if (file) fclose(file);
    file = nullptr;
    // Clears the global so it does not point at a deleted object.
    if (debug == this) debug = nullptr;
}

bool Debug::DebuggerAttached()
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%i/status", int(getpid()));
    FILE* status = fopen(path, "r");
    if (!status) return false;
    bool attached = false;
    char line[256];
    while (fgets(line, sizeof(line), status)) {
        // The first digit of the value decides: "TracerPid:\t1234" gives '1' and so attached,
        // while "TracerPid:\t0" gives not attached.
        if (strncasecmp(line, "TracerPid:", 10) != 0) continue;
        for (char const* c = line; *c; c++) {
            if (isdigit((unsigned char)*c)) {
                attached = *c != '0';
                break;
            }
        }
        break;
    }
    fclose(status);
    return attached;
}

void Debug::printf(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    Line(nullptr, nullptr, format, args);
    va_end(args);
}

void Debug::appPrintf(char const* appName, char const* appDomain, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    Line(appName, appDomain, format, args);
    va_end(args);
}

void Debug::appPrintfV(char const* appName, char const* appDomain, char const* format, va_list args)
{
    Line(appName, appDomain, format, args);
}

void Debug::hexdump(void const* data, unsigned long length)
{
    Hexdump(nullptr, nullptr, data, length);
}

void Debug::appHexdump(char const* appName, char const* appDomain, void const* data, unsigned long length)
{
    Hexdump(appName, appDomain, data, length);
}

// Formats outside the lock; lines up to 256 bytes need no allocation.
void Debug::Line(char const* appName, char const* appDomain, char const* format, va_list args)
{
    if (!logging) return;
    char stack[256];
    int head = TimeStamp(stack, sizeof(stack));
    if (appName && *appName && appDomain && *appDomain)
        head += snprintf(stack + head, sizeof(stack) - head, "%s@%s ", appName, appDomain);
    // snprintf returns the length it wanted, which can exceed the buffer, so head is clamped to
    // stay inside it.
    if (head >= int(sizeof(stack))) head = sizeof(stack) - 1;
    va_list copy;
    // The copy is consumed by the trial format, leaving `args` unused for the second vsnprintf
    // into the heap buffer.
    va_copy(copy, args);
    int body = vsnprintf(stack + head, sizeof(stack) - head, format, copy);
    va_end(copy);
    if (body < 0) body = 0;
    // Worked example: head 19 and body 300 give total 320, which is not under 256, so 321 bytes
    // are allocated. The second format gets 301 bytes for its 300 characters, and its terminator
    // at index 319 is overwritten by the line feed.
    size_t total = size_t(head) + size_t(body) + 1;  // with the line feed
    if (total < sizeof(stack)) {
        stack[total - 1] = '\n';
        Write(stack, total);
        return;
    }
    char* heap = static_cast<char*>(malloc(total + 1));
    if (!heap) return;
    memcpy(heap, stack, head);
    vsnprintf(heap + head, total - head, format, args);
    heap[total - 1] = '\n';
    Write(heap, total);
    free(heap);
}

void Debug::Hexdump(char const* appName, char const* appDomain, void const* data, unsigned long length)
{
    if (!logging || !hexdumps || !data) return;
    unsigned char const* bytes = static_cast<unsigned char const*>(data);
    for (unsigned long offset = 0; offset < length; offset += 16) {
        // For length 20 there are two rows: offsets 0 with 16 bytes and 16 with 4 bytes, and the
        // second row pads 12 columns with spaces.
        unsigned long n = length - offset < 16 ? length - offset : 16;
        char hex[16 * 3 + 1];
        char text[17];
        for (unsigned long i = 0; i < 16; i++) {
            if (i < n) {
                // Each write adds a terminator that the next column overwrites; the last one ends
                // `hex`.
                snprintf(hex + i * 3, 4, " %02X", bytes[offset + i]);
                unsigned char c = bytes[offset + i];
                text[i] = c >= 0x20 && c <= 0x7e ? char(c) : '.';
            }
            else {
                memcpy(hex + i * 3, "   ", 4);
            }
        }
        text[n] = 0;
        appPrintf(appName, appDomain, "      %08X -%s  %s", unsigned(uintptr_t(bytes + offset)), hex, text);
    }
}

void Debug::Write(char const* text, size_t length)
{
    pthread_mutex_lock(&mutex);
    if (!file) {
        fwrite(text, 1, length, stdout);
        fflush(stdout);
    }
    else {
        fwrite(text, 1, length, file);
        fflush(file);
        fileBytes += long(length);
        // fileBytes starts at the size of an appended file, so a file reopened near its limit
        // rotates soon. Rotation keeps the current mode.
        if (fileBytes > fileLimit && !rotating) {
            rotating = true;
            OpenFile(crashMode);
            rotating = false;
        }
    }
    pthread_mutex_unlock(&mutex);
}

void Debug::ReOpenLogFile()
{
    pthread_mutex_lock(&mutex);
    OpenFile(crashMode);
    pthread_mutex_unlock(&mutex);
}

// SIGHUP, after a log rotation by an outside tool: write to a file of our own again.
void Debug::OnSignal(int signal)
{
    if (signal == SIGHUP) ReOpenLogFile();
}

void Debug::SetIIoMux(void* ioMux)
{
    iomux = static_cast<IIoMux*>(ioMux);
    // The SIGHUP consumer is registered only when a file is open, since standard output needs no
    // reopening.
    if (file && iomux) iomux->RegisterSignalConsumer(this);
}

// Keeps at most maxLogFiles logs (or maxCrashReports reports): appends to the
// newest while it has room, else starts a new file, deleting the oldest first
// when the folder is full. Without a usable folder lines go to standard output.
void Debug::OpenFile(bool crashReport)
{
    if (file) fclose(file);
    file = nullptr;
    fileBytes = 0;
    // Remembered so that Write and ReOpenLogFile reopen the same kind of file.
    crashMode = crashReport;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    unsigned const maximum = crashReport ? maxCrashReports : maxLogFiles;
    char const* suffix = crashReport ? ".core.txt" : ".txt";
    for (;;) {
        std::vector<LogFileEntry> candidates;
        rewinddir(dir);
        while (struct dirent* entry = readdir(dir)) {
            if (strncmp(entry->d_name, program.c_str(), program.size()) != 0) continue;
            // Crash reports and ordinary logs share the folder and the program prefix; only the
            // ".core.txt" part tells them apart.
            if ((strstr(entry->d_name, ".core.txt") != nullptr) != crashReport) continue;
            LogFileEntry candidate{entry->d_name, {}};
            if (!Exists(folder + candidate.name, candidate.info) || !S_ISREG(candidate.info.st_mode)) continue;
            candidates.push_back(candidate);
        }
        if (candidates.empty()) break;
        LogFileEntry const* oldest = &candidates[0];
        LogFileEntry const* newest = &candidates[0];
        for (LogFileEntry const& candidate : candidates) {
            if (Older(candidate, *oldest)) oldest = &candidate;
            if (Older(*newest, candidate)) newest = &candidate;
        }
        // Example with maximum 5: five files with the newest full fails here and also fails the
        // next check, so the oldest is deleted, 4 < 5 breaks, and a new file is created. Seven
        // files delete one per pass until fewer than five remain.
        if (candidates.size() <= maximum && newest->info.st_size < fileLimit) {
            file = fopen((folder + newest->name).c_str(), "a");
            if (file) fileBytes = newest->info.st_size;
            break;
        }
        if (candidates.size() < maximum) break;
        if (unlink((folder + oldest->name).c_str()) == -1 && errno != ENOENT) {
            // The files would stay and this loop would go on forever: a folder we
            // cannot clean up counts as missing.
            closedir(dir);
            return;
        }
        if (candidates.size() - 1 < maximum) break;
    }
    closedir(dir);
    // Also reached when the folder is empty or the newest file is full.
    if (!file) CreateFile(suffix);
    // Permissions are set explicitly, whatever the process umask.
    if (file) fchmod(fileno(file), 0644);
}

bool Debug::CreateFile(char const* suffix)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm utc;
    gmtime_r(&now.tv_sec, &utc);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Colons are swapped for underscores, giving names like
    // "<program>-YYYY-MM-DDTHH_MM_SSZ_mmm.txt".
    for (char* c = stamp; *c; c++)
        if (*c == ':') *c = '_';
    // Two files started within one millisecond would share a name; "w" would
    // then empty the one just written, so take the next free millisecond.
    for (int ms = int(now.tv_usec / 1000); ms < 1000; ms++) {
        char name[4096];
        snprintf(name, sizeof(name), "%s%s-%s_%03i%s", folder.c_str(), program.c_str(), stamp, ms, suffix);
        struct stat info;
        if (Exists(name, info)) continue;
        file = fopen(name, "w");
        return file != nullptr;
    }
    // All later milliseconds of that second are taken, so `file` stays null and lines go to
    // standard output.
    return false;
}

void Debug::CheckCoreDump()
{
    std::string base = coreRoot + program + "/" + program;
    std::string dump = base + ".core.dump";
    std::string marker = base + ".core.checked";
    struct stat dumpInfo, markerInfo;
    if (!Exists(dump, dumpInfo)) return;
    if (Exists(marker, markerInfo)) {
        // A dump that is not newer than its marker has already been reported.
        if (!NewerThan(dumpInfo, markerInfo)) return;
        coreDumped = markerInfo.st_mtim.tv_sec;
    }
    else {
        coreDumped = dumpInfo.st_mtim.tv_sec;
    }
    // Opens a ".core.txt" report file, so the printf calls below and gdb's output land in it.
    OpenFile(true);
    char command[8192];
    snprintf(command, sizeof(command), "gdb --batch -q %s%s/%s %s --eval-command=\"thread apply all bt\" 2>&1",
             "/apps/", program.c_str(), program.c_str(), dump.c_str());
    FILE* gdb = popen(command, "r");
    if (!gdb) {
        printf("failed to run GDB to get stack trace from core dump %s", dump.c_str());
    }
    else {
        printf("dumping stack trace from core dump %s (current build:%s)\n", dump.c_str(), MESSAGES_BUILD);
        // Held over the whole copy so that lines from other threads do not interleave with the
        // backtrace.
        pthread_mutex_lock(&mutex);
        char line[2047];
        int lines = 0;
        bool more = false;
        while (fgets(line, sizeof(line), gdb)) {
            // At most 201 gdb lines are kept; a longer output sets `more`.
            if (++lines > 201) {
                more = true;
                break;
            }
            if (file) fputs(line, file);
        }
        pthread_mutex_unlock(&mutex);
        if (more) {
            // Stop a gdb that is still printing, or pclose would wait for all of it.
            snprintf(command, sizeof(command), "pkill -9 -f '^gdb .*%s.core.dump'", program.c_str());
            if (system(command) == -1) printf("failed to stop GDB working on %s", dump.c_str());
        }
        pthread_mutex_lock(&mutex);
        if (file) fputs("\n", file);
        pthread_mutex_unlock(&mutex);
        pclose(gdb);
        // The marker is touched only after gdb ran, so its time makes this dump old on the next
        // start.
        FILE* checked = fopen(marker.c_str(), "w");
        if (checked) fclose(checked);
    }
    // Closes the report so that the constructor's OpenFile(false) opens an ordinary log, and
    // clears crashMode so rotation does not return to reports.
    if (file) fclose(file);
    file = nullptr;
    crashMode = false;
}
