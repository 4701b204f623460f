// The DLLs that Windows itself provides, and the runtimes that an
// application may find installed or not: the one list the import check
// ('tarnwick-pack exe') judges by.
//
// Source: the "DLL" line of the Requirements of each function in Microsoft's
// Win32 API reference (Windows 10 and later, desktop apps), for the DLLs
// that System32 holds on every edition; the C runtime that Windows 10 ships
// itself (ucrtbase.dll, msvcrt.dll, msvcp_win.dll); and the API set
// contracts (api-ms-win-*, ext-ms-win-*), which the loader resolves itself,
// as Microsoft's "Windows API sets" documentation describes. The
// redistributable runtimes are those that the Visual C++ and DirectX
// redistributable packages install: programs built with them run only where
// the package was installed, or with the DLLs beside them.
#include "windows_dlls.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tarnwick::pack {

namespace {

// Lower case, in ascending order (looked up by binary search).
constexpr std::array<std::string_view, 182> kSystemDlls = {
    "aclui.dll", "activeds.dll", "advapi32.dll", "advpack.dll", "amsi.dll", "apphelp.dll",
    "authz.dll", "avicap32.dll", "avifil32.dll", "avrt.dll", "bcrypt.dll", "bcryptprimitives.dll",
    "bluetoothapis.dll", "cabinet.dll", "cfgmgr32.dll", "clusapi.dll", "combase.dll", "comctl32.dll",
    "comdlg32.dll", "credui.dll", "crypt32.dll", "cryptbase.dll", "cryptnet.dll", "cryptsp.dll",
    "cryptui.dll", "d2d1.dll", "d3d10.dll", "d3d10_1.dll", "d3d10core.dll", "d3d11.dll",
    "d3d12.dll", "d3d9.dll", "d3dcompiler_47.dll", "davclnt.dll", "dbgeng.dll", "dbghelp.dll",
    "dcomp.dll", "ddraw.dll", "devobj.dll", "dhcpcsvc.dll", "dhcpcsvc6.dll", "dinput8.dll",
    "dnsapi.dll", "dsound.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll", "dxva2.dll",
    "esent.dll", "evr.dll", "fltlib.dll", "fwpuclnt.dll", "gdi32.dll", "gdiplus.dll",
    "glu32.dll", "hid.dll", "hlink.dll", "httpapi.dll", "icmp.dll", "imagehlp.dll",
    "imm32.dll", "iphlpapi.dll", "kernel32.dll", "kernelbase.dll", "ksuser.dll", "ktmw32.dll",
    "loadperf.dll", "lz32.dll", "mapi32.dll", "mf.dll", "mfplat.dll", "mfreadwrite.dll",
    "mlang.dll", "mmdevapi.dll", "mpr.dll", "mprapi.dll", "msacm32.dll", "msasn1.dll",
    "mscms.dll", "mscoree.dll", "msctf.dll", "msdmo.dll", "msftedit.dll", "mshtml.dll",
    "msi.dll", "msimg32.dll", "msvcp_win.dll", "msvcrt.dll", "msvfw32.dll", "mswsock.dll",
    "msxml3.dll", "msxml6.dll", "ncrypt.dll", "netapi32.dll", "netutils.dll", "newdev.dll",
    "normaliz.dll", "nsi.dll", "ntdll.dll", "ntdsapi.dll", "odbc32.dll", "odbccp32.dll",
    "ole32.dll", "oleacc.dll", "oleaut32.dll", "oledlg.dll", "opengl32.dll", "pdh.dll",
    "powrprof.dll", "profapi.dll", "propsys.dll", "psapi.dll", "quartz.dll", "rasapi32.dll",
    "rasdlg.dll", "resutils.dll", "riched20.dll", "riched32.dll", "rpcrt4.dll", "rstrtmgr.dll",
    "rtutils.dll", "samlib.dll", "sapi.dll", "schannel.dll", "sechost.dll", "secur32.dll",
    "sensapi.dll", "setupapi.dll", "sfc.dll", "shcore.dll", "shdocvw.dll", "shell32.dll",
    "shfolder.dll", "shlwapi.dll", "slc.dll", "snmpapi.dll", "spoolss.dll", "srvcli.dll",
    "sspicli.dll", "sti.dll", "t2embed.dll", "tapi32.dll", "taskschd.dll", "tbs.dll",
    "tdh.dll", "ucrtbase.dll", "uiautomationcore.dll", "urlmon.dll", "user32.dll", "userenv.dll",
    "usp10.dll", "uxtheme.dll", "vbscript.dll", "version.dll", "virtdisk.dll", "vssapi.dll",
    "wbemprox.dll", "webservices.dll", "websocket.dll", "wer.dll", "wevtapi.dll", "win32u.dll",
    "windowscodecs.dll", "winhttp.dll", "wininet.dll", "winmm.dll", "winscard.dll", "winspool.drv",
    "winsta.dll", "wintrust.dll", "winusb.dll", "wlanapi.dll", "wldap32.dll", "wmi.dll",
    "wmvcore.dll", "ws2_32.dll", "wsdapi.dll", "wsock32.dll", "wtsapi32.dll", "xinput1_4.dll",
    "xinput9_1_0.dll", "xmllite.dll",
};

constexpr bool strictly_ascending(const std::array<std::string_view, kSystemDlls.size()>& names) {
    for (std::size_t i = 1; i < names.size(); ++i) {
        if (!(names[i - 1] < names[i])) return false;
    }
    return true;
}
static_assert(strictly_ascending(kSystemDlls), "the binary search needs the names in ascending order");

// Prefixes of the redistributable runtimes' names (lower case): the Visual
// C++ runtimes and libraries, and the DirectX end-user runtime's DLLs.
constexpr std::string_view kRedistributablePrefixes[] = {
    "msvcr", "msvcp", "vcruntime", "concrt", "vcomp", "vccorlib", "mfc", "atl", "msvcm",
    "d3dx9_", "d3dx10", "d3dx11", "d3dcompiler_", "xinput1_", "xaudio2_", "x3daudio", "xactengine", "xapofx",
};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

WindowsDll classify_windows_dll(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The loader adds ".dll" to a name without an extension.
    if (lower.find('.') == std::string::npos) lower += ".dll";
    if (starts_with(lower, "api-ms-win-") || starts_with(lower, "ext-ms-win-")) return WindowsDll::system;
    if (std::binary_search(kSystemDlls.begin(), kSystemDlls.end(), std::string_view(lower))) {
        return WindowsDll::system;
    }
    for (std::string_view prefix : kRedistributablePrefixes) {
        if (starts_with(lower, prefix)) return WindowsDll::redistributable;
    }
    return WindowsDll::unknown;
}

}  // namespace tarnwick::pack
