// Example bootstrap script for the Lodestar engine.
//
// The engine calls tl_engine_start() once, then tl_engine_queuehandler(event) for every event in
// its queue, one at a time. Native capabilities come from external.PluginFactory.Create(name).
//
// This script listens on the host's message bus for "Demo.*" messages, turns each into an
// analytics event record and sends it to Google Analytics through the "ga" transport and to a GA4
// stream through the "ga4" transport (make run points both at a local collector), to the client services platform through the "halyard"
// transport (make run registers the platform's stand-in, which keeps the events in a file) and to
// the local data aggregator through the "da" transport (examples/DAConfig.json says what it counts;
// other modules query it with "Data_Aggregator" requests, people with lodestar-da). A
// "Demo.History" message carries simulated past days, which go to "da" only, stamped with their
// day's time ("DATestTime"). At the start it keeps a local copy of a file from a web server in a
// web cache and refreshes it (make run serves "notes.txt" on https://127.0.0.1). It also answers
// events given on the command line:
//
//   lodestar-script --event '{"name":"page_view","value":3}' --event hello examples/tl_bootstrap.js
//
// examples/lodestar.d.ts declares what the script reaches (examples/jsconfig.json lets an editor
// complete and check it); the comments on the variables below name their types.

/** @type {LoggingPlugin} */ var log;
/** @type {SystemPlugin} */ var system;
/** @type {MsgBusPlugin} */ var bus;
/** @type {TransportPlugin} */ var ga;
/** @type {TransportPlugin} */ var ga4;
/** @type {TransportPlugin} */ var halyard;
/** @type {TransportPlugin} */ var da;
/** @type {QueuePlugin} */ var seen;

function say(text) { log.WriteToConsole(text); }

function tl_engine_start() {
    log = external.PluginFactory.Create("logging");
    system = external.PluginFactory.Create("system");
    seen = external.PluginFactory.Create("queue");

    say("engine started on " + system.GetPlatform() + ", plugin factory version " +
        external.PluginFactory.GetVersion());
    var client = system.CreateGUID();
    external.ScriptVariableStore.Set("client", client);
    external.ScriptVariableStore.Set("events", 0);
    say("client id " + client);
    try {
        say("country " + system.GetGeo());
    } catch (e) {
        say("country unknown (no territory in the locale)");
    }

    // Facts about the machine through the management instrumentation ("wmi").
    var wmi = external.PluginFactory.Create("wmi");
    var os = wmi.queryAll("Win32_OperatingSystem").next();
    var computer = wmi.queryAll("Win32_ComputerSystem").next();
    say("operating system " + (os ? os.get("Caption") : "unknown") + ", " +
        (computer ? computer.get("NumberOfLogicalProcessors") : "unknown") + " processors");

    showCachedFile();

    // Google Analytics: record fields and the Measurement Protocol parameters they become.
    ga = external.PluginFactory.Create("ga");
    var gaReady = ga.Initialize("ga",
        JSON.stringify({ Category: "ec", Action: "ea", Label: "el", Value: "ev", ClientId: "cid" }),
        JSON.stringify({ trackerId: "UA-000000-1" }));
    say("ga transport " + (gaReady ? "ready" : "not ready"));

    // GA4: the same records as events of a GA4 stream (record fields and the event parameters
    // they become; ClientId becomes the batch's client_id, Action the event's name).
    ga4 = external.PluginFactory.Create("ga4");
    var ga4Ready = ga4.Initialize("ga4",
        JSON.stringify({ Category: "event_category", Action: "event_action", Label: "event_label", Value: "value",
                         ClientId: "client_id" }),
        JSON.stringify({ measurementId: "G-DEMO000001", apiSecret: "demo-secret" }));
    say("ga4 transport " + (ga4Ready ? "ready" : "not ready"));

    // The client services platform: its client id for this application, and the same records as
    // event documents (record fields and the document fields they become).
    var platform = external.PluginFactory.Create("halyardClient");
    try {
        say("halyard client id " + platform.GetClientID("lodestar-demo"));
    } catch (e) {
        say("no halyard client (outside/halyard/halyard-register installs the stand-in)");
    }
    halyard = external.PluginFactory.Create("halyard");
    var halyardReady = halyard.Initialize("halyard",
        JSON.stringify({ Category: "category", Action: "action", Label: "label", Value: "value" }),
        JSON.stringify({ appid: "lodestar-demo", sourceid: "tl_bootstrap.js", eventType: "demo", channelId: "local" }));
    say("halyard transport " + (halyardReady ? "ready" : "not ready"));

    // The local data aggregator: it reads no dictionary, but the transport wants a non-empty one.
    da = external.PluginFactory.Create("da");
    say("da transport " + (da.Initialize("da", JSON.stringify({ unused: "-" }), "{}") ? "ready" : "not ready"));

    // The host's message bus, when there is one.
    bus = external.PluginFactory.Create("msgbus");
    if (bus.Initialize(external.EventQueue) && bus.Subscribe("Demo.PageView") && bus.Subscribe("Demo.Purchase") &&
        bus.Subscribe("Demo.History")) {
        say("listening on the message bus for Demo.PageView, Demo.Purchase and Demo.History");
    } else {
        say("no message bus: only queued events will arrive");
    }

    // The XML updater: make run serves examples/update.xml and names it in the registry value
    // HKLM\SOFTWARE\Veltra\Trellis "UpdateUrl".
    var settings = external.PluginFactory.Create("registry");
    var updateUrl = "";
    if (settings.OpenReg("HKLM\\SOFTWARE\\Veltra\\Trellis")) {
        try { updateUrl = String(settings.QueryValue("UpdateUrl")); } catch (e) { updateUrl = ""; }
    }
    if (updateUrl) {
        var updater = external.PluginFactory.Create("xmlUpdate");
        var extractDir;
        try {
            extractDir = system.GetKnownFolder("$(FOLDERID_ProgramData)") + "/Veltra/Trellis/updates";
        } catch (e) {
            extractDir = "updates";  // no data folder: relative to the current folder
        }
        var updated = false;
        if (updater.Initialize(extractDir, updateUrl, false)) {
            // The update file names its payload relative to where the file itself came from.
            updater.Set("base", updateUrl.substring(0, updateUrl.lastIndexOf("/") + 1));
            updated = updater.Update();
        }
        if (updated) {
            say("update file " + updateUrl + " processed: channel " + updater.Get("channel") + ", checked " +
                updater.Get("checked") + ", rollout " + (updater.Get("rollout") || "not this time") +
                ", payload version " + (updater.Get("payload") || "none"));
        } else {
            say("update file " + updateUrl + " failed (see the updater's log.txt)");
        }
    }

    // A heartbeat: a timer that queues an event for ourselves.
    timer.setTimeout(50, { OnTimeout: function () { external.EventQueue.Push('{"name":"heartbeat"}'); } });
}

// A web cache in $(FOLDERID_ProgramData)\Veltra\Trellis\WebCache: the object "notes" is fetched
// from https://127.0.0.1/notes.txt, then refreshed with a request conditional on what the first
// answer said (its ETag), which the server answers 304 when the file did not change.
function showCachedFile() {
    var web = external.PluginFactory.Create("webcache");
    try {
        var cache = web.CreateWebCache(system.GetKnownFolder("$(FOLDERID_ProgramData)\\Veltra\\Trellis\\WebCache"));
        var notes = cache.open_object("notes");
        notes.set_url("127.0.0.1", "/notes.txt");
        var first = notes.update();
        var second = notes.update();
        notes.save();
        say("web cache: " + notes.get_url() + " answered " + web.GetHttpErrorMessage(first) + ", then " +
            web.GetHttpErrorMessage(second) + (second === 304 ? " (not modified)" : ""));
        var data = cache.open_data("notes");
        if (data) say("web cache text: " + data.to_string());
    } catch (e) {
        var reason = web.GetLastErrorMessage();
        say("web cache unavailable" + (reason ? ": " + reason : " (no cache folder)"));
    }
}

// Turns a queued text into { name, fields }: bus messages arrive wrapped by the msgbus plugin.
function describe(event) {
    var parsed;
    try {
        parsed = JSON.parse(event);
    } catch (e) {
        return { name: "text", fields: { text: String(event) } };
    }
    if (parsed && parsed.type === "MessageBusPlugin" && parsed.payload) {
        var fields = parsed.payload.payload;
        if (typeof fields === "string") {
            try { fields = JSON.parse(fields); } catch (e) { fields = { text: fields }; }
        }
        return { name: parsed.payload.name, fields: fields || {} };
    }
    return { name: parsed.name || "unnamed", fields: parsed };
}

// The "ga" sender puts record values into the hit exactly as given: every value is encoded, so that
// a '&', '=', '+' or '%' in a message stays inside its own parameter and cannot add or replace one.
function encoded(record) {
    var out = {};
    for (var name in record) out[name] = encodeURIComponent(record[name]);
    return out;
}

function tl_engine_queuehandler(event) {
    var count = external.ScriptVariableStore.Get("events") + 1;
    external.ScriptVariableStore.Set("events", count);
    seen.Push(event);

    var e = describe(event);
    say("event " + count + ": " + e.name + " " + JSON.stringify(e.fields));
    log.LogMessage(3, "tl_bootstrap.js", 0, "tl_engine_queuehandler", "handled event " + count);

    if (e.name === "heartbeat") {
        say(seen.Size() + " events seen so far");
        return;
    }
    if (e.name === "Demo.History") {
        say("  fed " + feedHistory(e.fields.days || []) + " records of simulated history to da");
        return;
    }
    var record = {
        Type: "Event",
        Category: "demo",
        Action: e.name,
        Label: e.fields.page || e.fields.item || e.fields.text || "",
        ClientId: external.ScriptVariableStore.Get("client")
    };
    if (typeof e.fields.value === "number") record.Value = String(e.fields.value);
    // "ga4", "halyard" and "da" take the record as it is: the GA4 events and the event document are
    // JSON, and "da" compares texts as they are.
    say("  sent to ga: " + ga.Send(JSON.stringify(encoded(record))) + ", ga4: " + ga4.Send(JSON.stringify(record)) +
        ", halyard: " + halyard.Send(JSON.stringify(record)) + ", da: " + da.Send(JSON.stringify(record)));
}

// days: [[seconds since 1970, page views, purchases, value of each purchase], ...]
function feedHistory(days) {
    var sent = 0;
    for (var i = 0; i < days.length; ++i) {
        var at = String(days[i][0]);
        for (var v = 0; v < days[i][1]; ++v) {
            if (da.Send(JSON.stringify({ Category: "demo", Action: "Demo.PageView", DATestTime: at }))) ++sent;
        }
        for (var p = 0; p < days[i][2]; ++p) {
            if (da.Send(JSON.stringify({ Category: "demo", Action: "Demo.Purchase", Value: String(days[i][3]),
                                         DATestTime: at }))) ++sent;
        }
    }
    return sent;
}
