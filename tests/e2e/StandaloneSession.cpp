// SPDX-License-Identifier: GPL-3.0-or-later
#include "StandaloneSession.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e
{
namespace
{
std::vector<char*> cStrings (std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back (s.data());
    out.push_back (nullptr);
    return out;
}

std::vector<std::string> environmentStrings (const std::map<std::string, std::string>& env)
{
    std::vector<std::string> out;
    for (const auto& [name, value] : env)
        out.push_back (name + "=" + value);
    return out;
}

// Children find their programs through the test's own PATH.
std::map<std::string, std::string> withPath (std::map<std::string, std::string> env)
{
    if (env.count ("PATH") == 0)
        if (const char* path = std::getenv ("PATH"))
            env["PATH"] = path;
    return env;
}

// Runs args with env plus PATH as the child's environment. If outputFd is at least 0, stdout goes
// to that fd and stderr to /dev/null; otherwise stdout and stderr are both appended to logFile.
// stdin is always /dev/null. Returns the child's pid, or -1 if it could not be spawned.
pid_t spawn (const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             int outputFd, const std::string& logFile)
{
    // A local, non-const copy, because cStrings needs data() pointers into strings that stay alive
    // and unchanged until posix_spawn has run.
    std::vector<std::string> argStrings (args);
    auto envStrings = environmentStrings (withPath (env));
    auto argv = cStrings (argStrings);
    auto envp = cStrings (envStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    if (outputFd >= 0)
    {
        // When output is captured, only stdout reaches the pipe. Stderr goes to /dev/null so it
        // cannot mix into the text the caller parses.
        posix_spawn_file_actions_adddup2 (&actions, outputFd, 1);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    else
    {
        // The open onto fd 1 must come before the dup2 of 1 onto 2, so stderr shares the log's
        // append-mode descriptor.
        posix_spawn_file_actions_addopen (&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    }
    // stdin is /dev/null, so a child that reads input gets end-of-file at once instead of waiting.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    // Search the PATH the child will have.
    const auto path = withPath (env)["PATH"];
    pid_t pid = -1;
    std::string program = args.front();
    // posix_spawn does not search PATH, so a bare name is looked up by hand. If no directory holds
    // it, program stays the bare name, posix_spawn fails and the result is -1.
    if (program.find ('/') == std::string::npos)
        for (const auto& dir : juce::StringArray::fromTokens (juce::String (path), ":", {}))
            if (juce::File (dir).getChildFile (program).existsAsFile())
            {
                program = juce::File (dir).getChildFile (program).getFullPathName().toStdString();
                break;
            }

    // A nonzero return means no child exists, so pid is forced back to -1 whatever posix_spawn
    // wrote into it.
    if (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

// Bounded by the clock rather than by a count of looks: on a loaded
// machine one look (a screenshot, an xdotool run) can take longer than the
// pause between looks.
bool waitFor (std::function<bool()> condition, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    // One last look after the deadline, so a zero budget still checks once and a condition that
    // comes true during the final sleep is not missed.
    return condition();
}
} // namespace

//==============================================================================
Process::Process (const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  const std::string& logFile)
    : pid (spawn (args, env, -1, logFile))
{
}

// Each Process stops its child when destroyed, so a session's members end their servers simply by
// being reset.
Process::~Process() { stop(); }

bool Process::isRunning()
{
    if (pid <= 0)
        return false;
    int status = 0;
    // With WNOHANG, waitpid returns the pid only once, when it reaps the exited child. pid is
    // cleared at that point so the reaped number is never signalled or waited on again.
    if (waitpid (pid, &status, WNOHANG) == pid)
    {
        pid = -1;
        return false;
    }
    return true;
}

void Process::stop()
{
    if (! isRunning())
        return;

    kill (pid, SIGTERM);
    // Allows 10 seconds after SIGTERM. Only then is SIGKILL sent, followed by a blocking waitpid
    // so the killed child is reaped.
    if (! waitFor ([this] { return ! isRunning(); }, 10000))
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }
    pid = -1;
}

int Process::run (const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  std::string* output)
{
    int fds[2];
    if (pipe (fds) != 0)
        return -1;

    // An empty log name is fine here because outputFd is set, so spawn never opens a log.
    const pid_t child = spawn (args, env, fds[1], {});
    // The parent closes its write end at once. Otherwise read below would never see end-of-file,
    // since the pipe would still have a writer after the child exits.
    close (fds[1]);
    if (child <= 0)
    {
        close (fds[0]);
        return -1;
    }

    char buffer[4096];
    // Reads until end-of-file even when output is null, which drains the pipe so the child never
    // blocks on a full pipe.
    for (ssize_t n; (n = read (fds[0], buffer, sizeof (buffer))) > 0;)
        if (output != nullptr)
            output->append (buffer, (size_t) n);
    close (fds[0]);

    int status = 0;
    waitpid (child, &status, 0);
    // A child ended by a signal, or one that could not be waited on, reports -1, the same as a
    // failed start.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

//==============================================================================
juce::uint32 Screenshot::at (int sx, int sy) const
{
    // Points outside the rectangle, and every point of an empty shot, read as 0.
    if (! contains (sx, sy))
        return 0;
    // Row-major storage. For example, with x=100, y=50, width=10, the point (103, 52) is index
    // 2*10+3 = 23.
    return pixels[(size_t) ((sy - y) * width + (sx - x))];
}

//==============================================================================
juce::File standaloneProgram() { return juce::File (PFM_STANDALONE_PATH); }
juce::File sourceFolder()      { return juce::File (PFM_SOURCE_DIR); }

StandaloneSession::StandaloneSession()
{
    // Named after the home folder, whose name no other session has: JACK
    // servers of one user share a folder, where a stale one may be left.
    jackServer = home.getFileName().replace ("pfm-e2e-home", "pfm-e2e").toStdString();
}

// Stops the program first, while its display and audio server still run, then JACK, then the
// display.
StandaloneSession::~StandaloneSession()
{
    program.reset();
    jackd.reset();
    xvfb.reset();
}

// JACK_DEFAULT_SERVER points every JACK client, including jack_lsp, at this session's server.
// JACK_NO_START_SERVER stops clients from starting one of their own.
std::map<std::string, std::string> StandaloneSession::environment() const
{
    return {
        { "HOME", home.getFullPathName().toStdString() },
        { "XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toStdString() },
        { "GSETTINGS_BACKEND", ScratchHome::desktopSettingsBackend },
        { "DISPLAY", display },
        { "JACK_DEFAULT_SERVER", jackServer },
        { "JACK_NO_START_SERVER", "1" },
        { "JACK_NO_AUDIO_RESERVATION", "1" },
        { "PFM_TRACE_INPUT", "1" },
    };
}

bool StandaloneSession::startDisplay (juce::String& error)
{
    // A display of our own, so windows of other tests never cover ours.
    for (int n = 60 + (int) (getpid() % 400); n < 1000; ++n)
    {
        // An existing lock file means some X server holds or held that number, so it is skipped.
        const juce::File lock ("/tmp/.X" + juce::String (n) + "-lock");
        if (lock.exists())
            continue;

        display = ":" + std::to_string (n);
        xvfb = std::make_unique<Process> (std::vector<std::string> { "Xvfb", display, "-screen", "0", "2400x2100x24",
                                                                     "-nolisten", "tcp" },
                                          std::map<std::string, std::string> {});

        // Another server may take the same number at the same moment: ours
        // then ends, and the display that answers is the other one's. The
        // lock file names the server that owns the number.
        bool lost = false;
        // This lambda is polled until it returns true: our Xvfb still runs, the lock file holds
        // its pid, and the display accepts a connection. A dead Xvfb sets lost and ends the wait
        // at once.
        const bool up = waitFor ([&]
        {
            if (! xvfb->isRunning())
                return lost = true;
            if (lock.loadFileAsString().trim().getIntValue() != (int) xvfb->getPid())
                return false;
            if (auto* d = XOpenDisplay (display.c_str()))
            {
                XCloseDisplay (d);
                return true;
            }
            return false;
        }, 10000);

        if (up && ! lost)
            return true;
        // Stops a server that lost the race or never answered, then tries the next number. The
        // search starts at 60 plus the pid modulo 400, so a pid of 12345 starts at 405.
        xvfb.reset();
    }
    error = "no virtual display could be started (is Xvfb installed?)";
    return false;
}

bool StandaloneSession::startJack (juce::String& error)
{
    auto env = environment();
    // The dummy driver's rate and period (48000, 256) match what writeSettings stores, and --name
    // gives the server the session's own name.
    jackd = std::make_unique<Process> (std::vector<std::string> { "jackd", "--name", jackServer, "--no-realtime",
                                                                  "-d", "dummy", "-r", "48000", "-p", "256" },
                                       env, home.getChildFile ("jackd.log").getFullPathName().toStdString());
    const bool up = waitFor ([&]
    {
        std::string ports;
        // The server counts as up only once jack_lsp exits with 0 and lists the dummy driver's
        // first playback port.
        return Process::run ({ "jack_lsp" }, env, &ports) == 0 && ports.find ("system:playback_1") != std::string::npos;
    }, 10000);

    if (! up)
        error = "the JACK server did not start: " + home.getChildFile ("jackd.log").loadFileAsString();
    return up;
}

void StandaloneSession::writeSettings()
{
    // The device choice the program's audio settings would store: JACK,
    // playing into the dummy server's system ports.
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "JACK");
    setup.setAttribute ("audioOutputDeviceName", "system");
    setup.setAttribute ("audioInputDeviceName", "");
    setup.setAttribute ("audioDeviceRate", 48000.0);
    setup.setAttribute ("audioDeviceBufSize", 256);

    juce::XmlElement properties ("PROPERTIES");
    auto* value = properties.createNewChildElement ("VALUE");
    value->setAttribute ("name", "audioSetup");
    // The device setup is stored as a one-line XML string in the val attribute of a single VALUE
    // element.
    value->setAttribute ("val", setup.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));

    const auto file = home.getChildFile (".config").getChildFile ("Pelkora FM.settings");
    file.getParentDirectory().createDirectory();
    properties.writeTo (file);
}

bool StandaloneSession::start (juce::String& error, bool withAudio)
{
    if (! home.isDirectory())
    {
        error = "no scratch home folder could be made";
        return false;
    }
    if (! standaloneProgram().existsAsFile())
    {
        error = "no standalone program at " + standaloneProgram().getFullPathName();
        return false;
    }
    if (! startDisplay (error) || (withAudio && ! startJack (error)))
        return false;

    // Written after the servers are up and before the program is spawned, into the home folder
    // given to it as HOME and XDG_CONFIG_HOME.
    writeSettings();
    program = std::make_unique<Process> (std::vector<std::string> { standaloneProgram().getFullPathName().toStdString() },
                                         environment(),
                                         programLog().getFullPathName().toStdString());

    std::string id;
    // --sync makes xdotool wait until a window with exactly that name exists. With --limit 1 the
    // output is a single id followed by a newline, which is trimmed below.
    if (xdotool ({ "search", "--sync", "--limit", "1", "--name", "^Pelkora FM$" }, &id) != 0 || id.empty())
    {
        error = "the standalone window did not appear";
        return false;
    }
    windowId = juce::String (id).trim().toStdString();

    // The program draws its own frame: find its border and title bar once,
    // from the window at the editor's natural size. The window is found by
    // its name before it has that size and passes through others on the
    // way, which on a busy machine takes well over a moment: wait until it
    // has kept one size, at least the editor's, for ten looks in a row.
    Geometry g;
    // g starts at zero size, so the first look never counts as a repeat. Ten repeats need eleven
    // looks of one size.
    int sameLooks = 0;
    const bool sized = waitFor ([&]
    {
        const auto now = windowGeometry();
        sameLooks = (now.width == g.width && now.height == g.height) ? sameLooks + 1 : 0;
        g = now;
        return g.width >= 960 && g.height >= 827 && sameLooks >= 10;
    }, 20000);
    if (! sized)
    {
        error = "the standalone window did not settle at the editor's size";
        return false;
    }

    // Assumes a border of equal width on the left, right and bottom. A 964x855 window gives
    // frameLeft (964-960)/2 = 2 and frameTop 855-827-2 = 26.
    frameLeft = (g.width - 960) / 2;
    frameTop = g.height - 827 - frameLeft;
    return true;
}

// args is taken by value, so prefixing "xdotool" leaves the caller's vector untouched. Returns
// xdotool's exit code, or -1 if it could not run.
int StandaloneSession::xdotool (std::vector<std::string> args, std::string* output)
{
    // Queries (where windows are) would drown the journal; actions are what it is for.
    const bool action = args.front() != "getwindowgeometry" && args.front() != "search";
    args.insert (args.begin(), "xdotool");
    if (action)
    {
        juce::StringArray words;
        for (const auto& word : args)
            words.add (word);
        // Each action is journalled before it is sent, with the full command line.
        note (words.joinIntoString (" "));
    }
    return Process::run (args, environment(), output);
}

void StandaloneSession::note (const juce::String& line)
{
    // Each line starts with the time in milliseconds to one decimal place, then "test".
    // timeOrdered sorts on that first word.
    journal().appendText (juce::String (juce::Time::getMillisecondCounterHiRes(), 1) + " test " + line + "\n");
}

namespace
{
juce::File failureFolder (const juce::String& testName)
{
    // Named after the test, the time and this process, which no other
    // failing run shares.
    const auto name = testName.replaceCharacters ("/.", "__") + "-"
                    + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + "-" + juce::String (getpid());
    // replaceCharacters turns the slashes and dots of the test name into underscores, so the name
    // cannot make nested folders. A folder that cannot be created is reported as a default File.
    auto folder = juce::File (PFM_E2E_FAILURES_DIR).getChildFile (name);
    return folder.createDirectory() ? folder : juce::File();
}

// Lines that begin with a time, from both logs, in time order.
juce::StringArray timeOrdered (const juce::StringArray& a, const juce::StringArray& b)
{
    std::vector<std::pair<double, juce::String>> lines;
    for (const auto* source : { &a, &b })
        for (const auto& line : *source)
            if (line.isNotEmpty())
                lines.emplace_back (line.upToFirstOccurrenceOf (" ", false, false).getDoubleValue(), line);
    // The sort is stable, so lines with equal times keep their order, the journal's lines before
    // the trace's.
    std::stable_sort (lines.begin(), lines.end(), [] (const auto& x, const auto& y) { return x.first < y.first; });

    juce::StringArray out;
    for (const auto& [time, line] : lines)
        out.add (line);
    return out;
}
} // namespace

juce::String StandaloneSession::keepForFailure (const juce::String& testName)
{
    const auto folder = failureFolder (testName);
    if (folder == juce::File())
        return "no folder could be made in " + juce::String (PFM_E2E_FAILURES_DIR) + " to keep the logs\n";

    // Only logs that exist are copied. The JACK log is absent when the session ran without audio.
    for (const auto& file : { programLog(), journal(), home.getChildFile ("jackd.log") })
        if (file.existsAsFile())
            file.copyFileTo (folder.getChildFile (file.getFileName()));

    juce::String report;
    report << "kept in " << folder.getFullPathName() << ":\n";

    // The whole display: a menu or a list may be open outside the window.
    const auto screen = captureScreen();
    if (screen.isValid())
    {
        const auto png = folder.getChildFile ("screen.png");
        juce::FileOutputStream out (png);
        // The screenshot line is reported only if the PNG was actually written.
        if (out.openedOk() && juce::PNGImageFormat().writeImageToStream (screen, out))
            report << "  screenshot " << png.getFullPathName() << "\n";
    }
    report << "  program log " << folder.getChildFile (programLog().getFileName()).getFullPathName() << "\n"
           << "  journal " << folder.getChildFile (journal().getFileName()).getFullPathName() << "\n";

    // The program's own output stays in the log; the input trace and the
    // journal are what tell a lost input from a late one.
    juce::StringArray traced, other, test;
    for (const auto& line : juce::StringArray::fromLines (programLog().loadFileAsString()))
        (line.contains (" input ") ? traced : other).add (line);
    test.addLines (journal().loadFileAsString());

    const auto last = [] (const juce::StringArray& lines, int count)
    {
        return juce::StringArray (lines.strings.data() + juce::jmax (0, lines.size() - count),
                                  juce::jmin (count, lines.size())).joinIntoString ("\n");
    };
    report << "-- last lines of the journal and the program's input trace:\n" << last (timeOrdered (test, traced), 60)
           << "\n-- last lines of the program's other output:\n" << last (other, 20) << "\n";
    return report;
}

int StandaloneSession::visibleWindows()
{
    std::string ids;
    // xdotool prints one window id per line. Its exit code is ignored, so a failed search, or no
    // matching windows, counts as zero.
    xdotool ({ "search", "--onlyvisible", "--pid", std::to_string (programPid()) }, &ids);
    auto lines = juce::StringArray::fromLines (juce::String (ids));
    lines.removeEmptyStrings();
    return lines.size();
}

StandaloneSession::Geometry StandaloneSession::windowGeometry()
{
    std::string text;
    // --shell prints KEY=value lines. Keys that are missing, or a failed run, leave the fields at
    // 0.
    xdotool ({ "getwindowgeometry", "--shell", windowId }, &text);
    Geometry g;
    for (const auto& line : juce::StringArray::fromLines (juce::String (text)))
    {
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
        if (line.startsWith ("X=")) g.x = value;
        else if (line.startsWith ("Y=")) g.y = value;
        else if (line.startsWith ("WIDTH=")) g.width = value;
        else if (line.startsWith ("HEIGHT=")) g.height = value;
    }
    return g;
}

StandaloneSession::Surface StandaloneSession::surface()
{
    const auto g = windowGeometry();
    Surface s;
    s.x = (float) (g.x + frameLeft);
    s.y = (float) (g.y + frameTop);
    // The surface spans the width minus both side borders. A 1924-wide window with frameLeft 2
    // gives a scale of 1920/960 = 2.
    s.scale = (float) (g.width - 2 * frameLeft) / 960.0f;
    return s;
}

Screenshot StandaloneSession::capture()
{
    const auto g = windowGeometry();
    Screenshot shot;

    auto* d = XOpenDisplay (display.c_str());
    if (d == nullptr)
        return shot;

    // Reads the rectangle from the root window rather than the program's window, so anything drawn
    // over it, such as an open menu, is captured as it appears on screen.
    if (auto* image = XGetImage (d, DefaultRootWindow (d), g.x, g.y, (unsigned) g.width, (unsigned) g.height,
                                 AllPlanes, ZPixmap))
    {
        // The surface from the same look at the window as the pixels: one
        // xdotool run for the whole screenshot, however many pixels are read.
        shot = { g.x, g.y, g.width, g.height, {}, (float) (g.x + frameLeft), (float) (g.y + frameTop),
                 (float) (g.width - 2 * frameLeft) / 960.0f };
        // If the display cannot be opened or XGetImage fails, the returned shot has zero size and
        // at() reads 0 everywhere.
        shot.pixels.resize ((size_t) (g.width * g.height));
        for (int yy = 0; yy < g.height; ++yy)
            for (int xx = 0; xx < g.width; ++xx)
                shot.pixels[(size_t) (yy * g.width + xx)] = 0xff000000u | (juce::uint32) (XGetPixel (image, xx, yy) & 0xffffff);
        XDestroyImage (image);
    }
    XCloseDisplay (d);
    return shot;
}

juce::Image StandaloneSession::captureScreen()
{
    juce::Image image;
    auto* d = XOpenDisplay (display.c_str());
    if (d == nullptr)
        return image;

    const auto root = DefaultRootWindow (d);
    XWindowAttributes attributes {};
    // The root window's attributes give the full display size, 2400x2100 for the Xvfb started
    // here.
    XGetWindowAttributes (d, root, &attributes);
    if (auto* shot = XGetImage (d, root, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap))
    {
        image = juce::Image (juce::Image::RGB, attributes.width, attributes.height, false);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int yy = 0; yy < attributes.height; ++yy)
            for (int xx = 0; xx < attributes.width; ++xx)
                pixels.setPixelColour (xx, yy, juce::Colour ((juce::uint32) (0xff000000u | (XGetPixel (shot, xx, yy) & 0xffffff))));
        XDestroyImage (shot);
    }
    XCloseDisplay (d);
    return image;
}

juce::uint32 StandaloneSession::pixelAt (const Screenshot& shot, float surfaceX, float surfaceY)
{
    // Uses the surface stored in the shot, not a fresh look at the window, so the point maps into
    // the same geometry the pixels came from. Points outside the shot read as 0.
    const Surface s { shot.surfaceX, shot.surfaceY, shot.surfaceScale };
    return shot.at (s.toScreenX (surfaceX), s.toScreenY (surfaceY));
}

namespace
{
std::vector<std::string> at (const StandaloneSession::Surface& s, float x, float y)
{
    // toScreenX/Y floor the result. With x=102, scale 2 and a surface x of 10.3, the pointer goes
    // to 122.
    return { "mousemove", std::to_string (s.toScreenX (x)), std::to_string (s.toScreenY (y)) };
}
} // namespace

// Each call takes a fresh window geometry, so a window that has moved is still hit.
void StandaloneSession::mouseMove (float x, float y) { xdotool (at (surface(), x, y)); }

void StandaloneSession::click (float x, float y)
{
    auto args = at (surface(), x, y);
    // The click is chained after the move in one xdotool run, so the move and the click are sent
    // together.
    args.insert (args.end(), { "click", "1" });
    xdotool (args);
}

void StandaloneSession::mouseDown (float x, float y)
{
    auto args = at (surface(), x, y);
    args.insert (args.end(), { "mousedown", "1" });
    xdotool (args);
}

// Releases button 1 wherever the pointer is, without moving it.
void StandaloneSession::mouseUp()                        { xdotool ({ "mouseup", "1" }); }
// --clearmodifiers has xdotool lift any modifiers held at the time for the duration of the key.
void StandaloneSession::key (const std::string& keyName) { xdotool ({ "key", "--clearmodifiers", keyName }); }
// A 40 ms delay between typed characters.
void StandaloneSession::type (const std::string& text)   { xdotool ({ "type", "--delay", "40", text }); }

void StandaloneSession::settle (int milliseconds)
{
    // A fixed pause that does not look at the program's state. waitUntil is the alternative that
    // ends as soon as a condition holds.
    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}

bool StandaloneSession::waitUntil (const std::function<bool()>& condition, int milliseconds)
{
    return waitFor (condition, milliseconds);
}

juce::File StandaloneSession::userBankFile() const
{
    // Inside the home folder's .config, which environment() gives the program as XDG_CONFIG_HOME.
    return home.getChildFile (".config/Quenmark/Pelkora FM/User Bank.json");
}
} // namespace e2e
