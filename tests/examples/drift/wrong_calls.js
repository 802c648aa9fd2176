// Calls that the typings must refuse; line numbers are checked by tests/examples/CMakeLists.txt.
function tl_engine_start() {
    var ga4 = external.PluginFactory.Create("ga4");
    ga4.Initialize("ga4", "{}", "{}");
    ga4.Send("{}", "extra");
    external.PluginFactory.Create("logging").WriteToConsole(ga4);
    external.PluginFactory.Create("system").GetPlatfrom();
    external.PluginFactory.Create("no such plugin");
}
