// What a Lodestar bootstrap script reaches: the globals `external`, `internal` and `timer`, and
// every plugin that `external.PluginFactory.Create(name)` makes, by its name. For editors
// (examples/jsconfig.json) and for `tsc --noEmit -p examples/jsconfig.json`, which checks the
// example script against these declarations.
//
// Values cross between the script and native code as strings, booleans, 32-bit integers and
// objects; other numbers, null and undefined arrive as empty. A failed native call is a JavaScript
// exception.

/** A value that crosses to native code. */
type LodestarValue = string | boolean | number | object;

/** Every plugin answers these. */
interface LodestarPlugin {
    GetName(): string;
    GetVersion(): string;
}

/** The engine's event queue: `tl_engine_queuehandler(event)` receives what is pushed, in order. */
interface LodestarEventQueue {
    Push(value: LodestarValue): void;
}

/** Named values that live as long as the engine. */
interface LodestarScriptVariableStore {
    Get(name: string): any;
    Set(name: string, value: LodestarValue): void;
}

/** Plugin "queue": a first-in first-out queue of script values. */
interface QueuePlugin extends LodestarPlugin {
    IsEmpty(): boolean;
    Size(): number;
    Front(): any;
    Back(): any;
    Push(value: LodestarValue): void;
    Pop(): void;
}

/** Plugin "system": known folders, country, GUIDs, platform, files. */
interface SystemPlugin extends LodestarPlugin {
    /** The expanded text ("$(FOLDERID_ProgramData)\\..."), or the path of the folder whose GUID text it is. */
    GetKnownFolder(text: string, flags?: number): string;
    /** "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", random. */
    CreateGUID(): string;
    /** The two-letter country of the user's locale; throws when the locale names none. */
    GetGeo(): string;
    /** "x64". */
    GetPlatform(): string;
    /** The file's text, empty when it cannot be read. */
    ReadFile(path: string): string;
    /** The "FileVersion" of the file's version resource, or empty. */
    GetFileVersion(path: string): string;
}

/** Plugin "logging": the diagnostic log, standard output and syslog. */
interface LoggingPlugin extends LodestarPlugin {
    LogMessage(level: number, file: string, line: number, func: string, text: string): void;
    WriteToTrace(text: string): void;
    WriteToConsole(text: string): void;
    WriteToSyslog(type: number, text: string): void;
}

/** Plugin "registry": one current key, opened or created by path ("HKLM\\SOFTWARE\\..."). */
interface RegistryPlugin extends LodestarPlugin {
    QueryValue(name: string, obfuscated?: boolean): string | number;
    SetValue(name: string, value: string | number | boolean, obfuscated?: boolean): boolean;
    OpenReg(path: string): boolean;
    OpenReg32(path: string): boolean;
    OpenReg64(path: string): boolean;
    CreateReg(path: string): boolean;
    CreateReg32(path: string): boolean;
    CreateReg64(path: string): boolean;
}

/** A management-instrumentation object: `get` reads one property. */
interface WmiObject {
    get(name: string): any;
}
/** Forward-only results of a query. */
interface WmiEnumerator {
    /** The next object, or nothing at the end. */
    next(): WmiObject | undefined;
    reset(): boolean;
}
interface WmiServices {
    /** A WQL query; nothing when it fails. */
    execQuery(wql: string): WmiEnumerator | undefined;
}
/** Plugin "wmi": the instrumentation locator. */
interface WmiPlugin extends LodestarPlugin {
    connectServer(namespace: string): WmiServices | undefined;
    queryAll(className: string): WmiEnumerator | undefined;
    queryAll(namespace: string, className: string): WmiEnumerator | undefined;
}

/** A cached web object: a URL, its last answer's validators and its payload. */
interface WebCacheObject {
    created_new(): boolean;
    set_url(host: string, path?: string): void;
    get_url(): string;
    /** Asks the server (conditionally); the HTTP status, 200 or 304 when unchanged. */
    update(): number;
    last_modified(): string;
    content_type(): string;
    save(): void;
    destroy(): void;
}
/** The payload of a cached object. */
interface WebCacheData {
    to_string(): string;
    destroy(): void;
}
interface WebCache {
    open_object(key: string): WebCacheObject;
    /** Nothing when no payload was ever fetched. */
    open_data(key: string): WebCacheData | undefined;
    delete_object(key: string): boolean;
    destroy(): void;
}
/** Plugin "webcache". */
interface WebCachePlugin extends LodestarPlugin {
    CreateWebCache(folder: string): WebCache;
    GetLastErrorMessage(): string;
    GetHttpErrorMessage(status: number): string;
}

/**
 * The transports "ga", "ga4", "halyard" and the data aggregator "da": flat JSON records through a
 * dictionary (record field → name on the wire) and settings.
 */
interface TransportPlugin extends LodestarPlugin {
    Initialize(name: string, dictionaryJson: string, settingsJson: string): boolean;
    Send(recordJson: string): boolean;
    UnInitialize(): boolean;
}

/** Plugin "halyardClient": direct calls into the client services platform. */
interface HalyardClientPlugin extends LodestarPlugin {
    GetClientID(appId: string): string;
    ReportEvent(eventJson: string): void;
    QueryPolicyItem(appId: string, item: string): string;
    GetCachedData(appId: string, service: string): string;
}

/** Plugin "msgbus": the host's message bus. */
interface MsgBusPlugin extends LodestarPlugin {
    /** Messages of subscriptions are pushed into `queue` (normally external.EventQueue). */
    Initialize(queue: LodestarEventQueue): boolean;
    Publish(name: string, payload: string): boolean;
    /** JSON text: {"name":..,"payload":..} for a reply, or {"error":...}. */
    Request(name: string, payload: string, timeoutSeconds?: number): string;
    Subscribe(name: string): boolean;
    Unsubscribe(name: string): boolean;
}

/** Plugin "xmlUpdate": the XML updater. */
interface XmlUpdatePlugin extends LodestarPlugin {
    Initialize(extractDir: string, url: string, selfUpdateAllowed: boolean): boolean;
    Update(): boolean;
    Get(name: string): string;
    Set(name: string, value: string): void;
}

/** Every plugin by the name `Create` knows it by. */
interface LodestarPlugins {
    queue: QueuePlugin;
    system: SystemPlugin;
    logging: LoggingPlugin;
    registry: RegistryPlugin;
    wmi: WmiPlugin;
    webcache: WebCachePlugin;
    ga: TransportPlugin;
    ga4: TransportPlugin;
    halyard: TransportPlugin;
    halyardClient: HalyardClientPlugin;
    msgbus: MsgBusPlugin;
    da: TransportPlugin;
    xmlUpdate: XmlUpdatePlugin;
}

interface LodestarPluginFactory {
    Create<Name extends keyof LodestarPlugins>(name: Name): LodestarPlugins[Name];
    /** A COM class by its class id ("{...}"); `allowClassFactory` also accepts class factories. */
    CreateFromGuid(clsid: string, allowClassFactory?: boolean): any;
    GetVersion(): string;
}

interface LodestarExternal {
    readonly EventQueue: LodestarEventQueue;
    readonly ScriptVariableStore: LodestarScriptVariableStore;
    readonly PluginFactory: LodestarPluginFactory;
}

interface LodestarInternal {
    /** Adds more script text to the running engine. */
    AddScript(text: string): boolean;
}

/** What a timer calls. */
interface LodestarTimerTarget {
    OnTimeout(): void;
}

interface LodestarTimer {
    /** Calls `target.OnTimeout()` once after `ms`; gives the timer's id. */
    setTimeout(ms: number, target: LodestarTimerTarget): number;
    /** Calls `target.OnTimeout()` every `ms` until clearInterval; gives the timer's id. */
    setInterval(ms: number, target: LodestarTimerTarget): number;
    clearInterval(id: number): void;
}

declare var external: LodestarExternal;
declare var internal: LodestarInternal;
declare var timer: LodestarTimer;
