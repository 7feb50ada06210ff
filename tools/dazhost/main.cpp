// tl_dazhost: the DAZ Studio stand-in. Watches the exchange folder and runs each "JYX.dsa" in one
// persistent script context, as the host loop does, until a script sets JYX to false.
//
//   tl_dazhost --exchange DIR [--node LABEL=FILE.obj]... [--plugin PATH]... [--scene-file NAME]
//              [--frames N] [--time-step TICKS] [--poll-ms N] [--time-limit-ms N] [--once]
//              [--run-waiting] [--hold FILE] [--slow-ms N] [--dump FILE] [--play FILE]
//              [--motion LABEL=DX,DY,DZ]... [--list-calls] [--help]
// --play plays every frame once the loop has ended (the callbacks run) and writes the positions;
// --motion animates a node: its positions move by that much (host units) per frame.
// A "JYX.dsa" waiting as the loop starts is an earlier session's and is removed unrun; --run-waiting
// runs it (a test that hands its script over before the start). --hold keeps each script taken under
// its name while the file exists, as a script the host takes long over: a test closes the program
// while the host is inside a script. --slow-ms keeps every script that long before it runs, as a
// slow host.
#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/CommandLine.h"
#include "foundation/FloatText.h"
#include "foundation/SafeFiles.h"
#include "tools/dazhost/DazHost.h"

namespace {

/// The scene's most frames (a playback is written frame by frame, never held whole).
constexpr int cMostFrames = 100000;
/// The most ticks per frame: ten minutes a frame at the host's 4800 ticks a second.
constexpr double cMostTicks = 4800.0 * 600.0;
/// The longest look between two scripts: an hour.
constexpr int cMostMs = 3'600'000;

struct TOptionHelp
{
    const char* Name;
    const char* Value; ///< empty for a switch
    const char* Text;
};

/// Every option the command line takes, as --help lists it.
constexpr TOptionHelp cOptions[] = {
    {"--exchange", "DIR", "the exchange folder watched for \"JYX.dsa\" (required)"},
    {"--node", "LABEL=FILE.obj", "adds a scene node of that label with the OBJ file's mesh (repeatable)"},
    {"--plugin", "PATH", "loads a host plug-in library, such as libspanlink.so (repeatable)"},
    {"--scene-file", "NAME", "the file name the scene reports as its own (default: none)"},
    {"--frames", "N", "the scene's number of frames, from 1 to 100000 (default 30)"},
    {"--time-step", "TICKS", "ticks per frame, above 0 (default 160: 30 frames per second)"},
    {"--poll-ms", "N", "milliseconds between two looks for a script, at least 1 (default 100)"},
    {"--time-limit-ms", "N", "ends the loop after N milliseconds, with status 3 (default 0: no limit)"},
    {"--once", "", "ends after the first script has run"},
    {"--run-waiting", "", "runs a \"JYX.dsa\" already waiting at the start (otherwise removed unrun)"},
    {"--hold", "FILE",
     "while FILE exists, holds each script taken (only script #N when FILE holds the number N) under its "
     "name before it runs (\"JYX.dsa #N held\", \"... runs\" on standard error); a script put in its place "
     "meanwhile is removed unrun (\"JYX.dsa #N was replaced while it was being run\")"},
    {"--slow-ms", "N",
     "holds every script taken N milliseconds under its name before it runs, as a slow host (\"JYX.dsa #N "
     "held\", \"... runs\"); a script put in its place or removed meanwhile is told (\"... was replaced\", "
     "\"... disappeared while it was being run\")"},
    {"--dump", "FILE", "writes the scene's state at the end to FILE, one line per node"},
    {"--play", "FILE",
     "plays every frame once the loop has ended (the callbacks run) and writes the positions to FILE"},
    {"--motion", "LABEL=DX,DY,DZ", "moves the node's mesh by that much (host units) per frame (repeatable)"},
    {"--list-calls", "", "prints the host calls the stand-in offers and ends"},
    {"--help", "", "prints this help and ends"},
};

void PrintHelp()
{
    std::printf("usage: tl_dazhost --exchange DIR [option]...\n"
                "The DAZ Studio stand-in: runs each \"JYX.dsa\" put in the exchange folder, in one script\n"
                "context, until a script sets JYX to false.\n\noptions:\n");
    for (const TOptionHelp& o : cOptions) {
        const std::string left = std::string(o.Name) + (*o.Value != '\0' ? std::string(" ") + o.Value : "");
        std::printf("  %-30s %s\n", left.c_str(), o.Text);
    }
}

} // namespace

static int DazHostMain(int argc, char** argv)
{
    using tl::foundation::IsOptionName;
    using tl::foundation::WholeNumberIn;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    tl::tools::TDazHost::TOptions options;
    QStringList nodes;
    QStringList plugins;
    QStringList motions;
    QString sceneFile;
    int frames = 30;
    double timeStep = 160.0;
    auto fail = [](const QString& text) {
        std::fprintf(stderr, "dazhost: %s\n", text.toLocal8Bit().constData());
        return 2;
    };
    // Every option is judged before anything is made or read: a bad one ends the stand-in with status
    // 2 and the exchange folder untouched.
    QStringList given; ///< the options seen, but the repeatable ones
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const TOptionHelp* known = std::find_if(std::begin(cOptions), std::end(cOptions),
                                                [&](const TOptionHelp& o) { return a == o.Name; });
        if (known == std::end(cOptions))
            return fail("unknown option " + a + " (--help lists them)");
        const bool repeatable = a == "--node" || a == "--plugin" || a == "--motion";
        if (!repeatable && given.contains(a))
            return fail(a + " is given twice: each option is given once, but --node, --plugin and --motion");
        given.push_back(a);
        QString v;
        if (*known->Value != '\0') {
            if (i + 1 >= args.size() || IsOptionName(args[i + 1].toStdString()))
                return fail(a + " needs its value (" + known->Value + ")" +
                            (i + 1 < args.size() ? ", not the option \"" + args[i + 1] + "\"" : QString()));
            v = args[++i];
        }
        const auto whole = [&](int& out, std::int64_t least, std::int64_t most) {
            const std::optional<std::int64_t> n = WholeNumberIn(v.toStdString(), least, most);
            if (n)
                out = int(*n);
            return n.has_value();
        };
        const auto wants = [&](const QString& what) {
            return fail(a + " wants " + what + ", not \"" + v + "\"");
        };
        if (a == "--help") {
            PrintHelp();
            return 0;
        } else if (a == "--list-calls") {
            for (const QString& call : tl::tools::TDazHost::OfferedCalls())
                std::printf("%s\n", call.toLatin1().constData());
            return 0;
        } else if (a == "--once") {
            options.Once = true;
        } else if (a == "--run-waiting") {
            options.RunWaiting = true;
        } else if (v.isEmpty()) {
            return wants("a value");
        } else if (a == "--exchange") {
            options.ExchangeFolder = v;
        } else if (a == "--node") {
            nodes.push_back(v);
        } else if (a == "--plugin") {
            plugins.push_back(v);
        } else if (a == "--scene-file") {
            sceneFile = v;
        } else if (a == "--hold") {
            options.HoldFile = v;
        } else if (a == "--dump") {
            options.DumpFile = v;
        } else if (a == "--play") {
            options.PlaybackFile = v;
        } else if (a == "--motion") {
            motions.push_back(v);
        } else if (a == "--frames") {
            if (!whole(frames, 1, cMostFrames))
                return wants("a whole number from 1 to " + QString::number(cMostFrames));
        } else if (a == "--time-step") {
            const std::optional<double> ticks = tl::foundation::TryParseFloat(v.toStdString());
            if (!ticks || !std::isfinite(*ticks) || *ticks <= 0 || *ticks > cMostTicks)
                return wants("a number of ticks above 0 and at most " + QString::number(cMostTicks));
            timeStep = *ticks;
        } else if (a == "--poll-ms") {
            if (!whole(options.PollMs, 1, cMostMs))
                return wants("a whole number of milliseconds from 1 to " + QString::number(cMostMs));
        } else if (a == "--slow-ms" || a == "--time-limit-ms") {
            if (!whole(a == "--slow-ms" ? options.SlowMs : options.TimeLimitMs, 0, std::numeric_limits<int>::max()))
                return wants("a whole number of milliseconds, 0 or more");
        }
    }
    if (options.ExchangeFolder.isEmpty())
        return fail("--exchange DIR is required");

    // The plug-ins, nodes and motions are read before the exchange folder is touched.
    tl::tools::TDazHost host(options);
    host.Scene().FFileName = sceneFile;
    host.Scene().FFrameCount = frames;
    host.Scene().FTimeStep = timeStep;
    std::vector<std::filesystem::path> inputs; ///< every file the stand-in reads
    for (const QString& plugin : plugins) {
        QString error;
        if (!host.LoadPlugin(plugin, error))
            return fail(error);
        inputs.emplace_back(plugin.toStdString());
    }
    for (const QString& node : nodes) {
        const auto eq = node.indexOf('=');
        QString error;
        if (eq <= 0 || !host.AddObjNode(node.left(eq), node.mid(eq + 1), error))
            return fail("bad --node " + node + (error.isEmpty() ? QString() : ": " + error));
        // A file read as an OBJ that gave no vertex is none (a picture, a text): a node of it would
        // hand the program an empty mesh.
        const tl::tools::TStubNode* added = host.Scene().FNodes.last();
        if (eq + 1 < node.size() && (added->FObject == nullptr || added->FObject->FMesh.Positions.isEmpty()))
            return fail("bad --node " + node + ": " + node.mid(eq + 1) + " holds no vertex: it is no OBJ mesh");
        inputs.emplace_back(node.mid(eq + 1).toStdString());
    }
    for (const QString& motion : motions) {
        const auto eq = motion.indexOf('=');
        const QStringList d = motion.mid(eq + 1).split(',');
        auto* node = qobject_cast<tl::tools::TStubNode*>(host.Scene().findNodeByLabel(motion.left(eq)));
        bool okX = false, okY = false, okZ = false;
        if (eq <= 0 || d.size() != 3 || node == nullptr || node->FObject == nullptr)
            return fail("bad --motion " + motion);
        node->FObject->FMotion = {d[0].toFloat(&okX), d[1].toFloat(&okY), d[2].toFloat(&okZ)};
        if (!okX || !okY || !okZ)
            return fail("bad --motion " + motion);
    }
    // The files written at the end are judged now, not after the session: a read-only one, one whose
    // folder is missing, one of the files read, or both the same file.
    if (!options.HoldFile.isEmpty())
        inputs.emplace_back(options.HoldFile.toStdString());
    for (const auto& [option, file] : {std::pair{"--dump", options.DumpFile}, std::pair{"--play", options.PlaybackFile}}) {
        if (file.isEmpty())
            continue;
        if (const std::optional<std::string> fault = tl::foundation::OutputFault(file.toStdString(), inputs))
            return fail(QString(option) + ": \"" + file + "\" " + QString::fromStdString(*fault));
        inputs.emplace_back(file.toStdString());
    }
    // A host started before the program's first run finds no exchange folder yet: it makes it, so its
    // mark is there when the program looks for it.
    const std::filesystem::path exchange = options.ExchangeFolder.toStdString();
    std::error_code made, ignored;
    std::filesystem::create_directories(exchange, made);
    if (!std::filesystem::is_directory(exchange, ignored))
        return fail("the exchange folder " + options.ExchangeFolder + " cannot be made: " +
                    QString::fromStdString(made ? made.message() : std::string("a file is in its place")));
    return host.Run();
}

int main(int argc, char** argv)
{
    // Whatever the loop or its files throw ends in a message and status 1, never an abort.
    tl::foundation::RemoveLeftPrivateFolders({tl::tools::cPlaybackFolderStem}); // what killed runs left
    return tl::foundation::RunToolMain("tl_dazhost", [&] { return DazHostMain(argc, argv); });
}
