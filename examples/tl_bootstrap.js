// Example bootstrap script for the Lodestar engine.
//
// The engine calls tl_engine_start() once, then tl_engine_queuehandler(event) for every event in
// its queue. Native capabilities come from external.PluginFactory.Create(name).
//
// Try it:   lodestar-script --event '{"name":"page_view","value":3}' --event hello examples/tl_bootstrap.js

var log, system, seen;

function say(text) { log.WriteToConsole(text); }

function tl_engine_start() {
    log = external.PluginFactory.Create("logging");
    system = external.PluginFactory.Create("system");
    seen = external.PluginFactory.Create("queue");

    say("engine started on " + system.GetPlatform() + ", plugin factory version " +
        external.PluginFactory.GetVersion());
    say("session " + system.CreateGUID());
    try {
        say("country " + system.GetGeo());
    } catch (e) {
        say("country unknown (no territory in the locale)");
    }
    external.ScriptVariableStore.Set("events", 0);

    // A heartbeat: a timer that queues an event for ourselves.
    timer.setTimeout(50, { OnTimeout: function () { external.EventQueue.Push('{"name":"heartbeat"}'); } });
}

function tl_engine_queuehandler(event) {
    var count = external.ScriptVariableStore.Get("events") + 1;
    external.ScriptVariableStore.Set("events", count);
    seen.Push(event);

    var record;
    try {
        record = JSON.parse(event);
    } catch (e) {
        record = { name: "text", text: String(event) };
    }
    say("event " + count + ": " + (record.name || "unnamed") + " " + JSON.stringify(record));
    log.LogMessage(3, "tl_bootstrap.js", 0, "tl_engine_queuehandler", "handled event " + count);
    if (record.name === "heartbeat") {
        say(seen.Size() + " events seen; first was " + seen.Front());
    }
}
