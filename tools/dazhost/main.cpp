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
#include <QDir>
#include <QStringList>

#include <cstdio>
#include <string>

#include "tools/dazhost/DazHost.h"

namespace {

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
    {"--frames", "N", "the scene's number of frames (default 30)"},
    {"--time-step", "TICKS", "ticks per frame (default 160: 30 frames per second)"},
    {"--poll-ms", "N", "milliseconds between two looks for a script (default 100)"},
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

int main(int argc, char** argv)
{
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
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        QString v;
        bool ok = true;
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
        } else if (a == "--exchange" && value(v)) {
            options.ExchangeFolder = v;
        } else if (a == "--node" && value(v)) {
            nodes.push_back(v);
        } else if (a == "--plugin" && value(v)) {
            plugins.push_back(v);
        } else if (a == "--scene-file" && value(v)) {
            sceneFile = v;
        } else if (a == "--hold" && value(v)) {
            options.HoldFile = v;
        } else if (a == "--dump" && value(v)) {
            options.DumpFile = v;
        } else if (a == "--play" && value(v)) {
            options.PlaybackFile = v;
        } else if (a == "--motion" && value(v)) {
            motions.push_back(v);
        } else if (a == "--frames" && value(v)) {
            frames = v.toInt(&ok);
        } else if (a == "--time-step" && value(v)) {
            timeStep = v.toDouble(&ok);
        } else if (a == "--poll-ms" && value(v)) {
            options.PollMs = v.toInt(&ok);
        } else if (a == "--slow-ms" && value(v)) {
            options.SlowMs = v.toInt(&ok);
            ok = ok && options.SlowMs >= 0;
        } else if (a == "--time-limit-ms" && value(v)) {
            options.TimeLimitMs = v.toInt(&ok);
        } else {
            return fail("unknown or incomplete option " + a + " (--help lists them)");
        }
        if (!ok)
            return fail("bad number for " + a);
    }
    if (options.ExchangeFolder.isEmpty())
        return fail("--exchange DIR is required");

    // The plug-ins, nodes and motions are read before the exchange folder is touched.
    tl::tools::TDazHost host(options);
    host.Scene().FFileName = sceneFile;
    host.Scene().FFrameCount = frames;
    host.Scene().FTimeStep = timeStep;
    for (const QString& plugin : plugins) {
        QString error;
        if (!host.LoadPlugin(plugin, error))
            return fail(error);
    }
    for (const QString& node : nodes) {
        const auto eq = node.indexOf('=');
        QString error;
        if (eq <= 0 || !host.AddObjNode(node.left(eq), node.mid(eq + 1), error))
            return fail("bad --node " + node + (error.isEmpty() ? QString() : ": " + error));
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
    // A host started before the program's first run finds no exchange folder yet: it makes it, so its
    // mark is there when the program looks for it.
    if (!QDir().mkpath(options.ExchangeFolder))
        return fail("the exchange folder " + options.ExchangeFolder + " cannot be made");
    return host.Run();
}
