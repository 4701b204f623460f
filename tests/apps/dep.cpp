// A dependency of the needs_dep test module. Built twice: the genuine one
// that travels in the payload, and a planted one of the same name that must
// never be loaded; each answers its own value.
extern "C" __declspec(dllexport) int dep_value()
{
    return DEP_VALUE;
}
