// An extension module of the server. The build compiles this file once per
// extension, with EXTENSION_NAME set to the extension's name.
#define TEXT_OF(x) #x
#define EXPANDED_TEXT_OF(x) TEXT_OF(x)

extern "C" __declspec(dllexport) const wchar_t* extension_name()
{
    return L"" EXPANDED_TEXT_OF(EXTENSION_NAME);
}
