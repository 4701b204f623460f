// A DLL between a test module and dep.dll: the middle of an import chain,
// for a dependency that is missing two levels down.
extern "C" __declspec(dllimport) int dep_value();

extern "C" __declspec(dllexport) int middle_value()
{
    return dep_value();
}
