"""Numbers of the PE/COFF format that the tests' reader (launcher_image.py)
and maker (pe_maker.py) share, from the platform documentation."""

# Resource types.
RT_BITMAP, RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 2, 3, 14, 16, 24

# The optional header's Subsystem.
SUBSYSTEM_GUI = 2
SUBSYSTEM_CONSOLE = 3

# The optional header's Magic.
PE32_MAGIC, PE32_PLUS_MAGIC = 0x10B, 0x20B

# The file header's Machine.
MACHINES = {"x64": 0x8664, "x86": 0x14C, "arm64": 0xAA64}

# VS_FIXEDFILEINFO's dwSignature.
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
