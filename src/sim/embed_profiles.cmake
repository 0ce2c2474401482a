# Writes a C++ source that holds every machine profile (profiles/*.json) as a string, so the
# kelvra-sim tools and Kelvra's sim seam need no files besides their executables.
file(GLOB profile_files "${PROFILE_DIR}/*.json")
list(SORT profile_files)
set(body "// Generated from src/sim/profiles/*.json.\n#include \"sim/embedded_profiles.h\"\n\nnamespace kelvra::sim {\n\nconst std::vector<EmbeddedProfile>& embedded_profiles() {\n  static const std::vector<EmbeddedProfile> profiles = {\n")
foreach(file IN LISTS profile_files)
  get_filename_component(name "${file}" NAME_WE)
  file(READ "${file}" content)
  string(APPEND body "      {\"${name}\", R\"kvprofile(${content})kvprofile\"},\n")
endforeach()
string(APPEND body "  };\n  return profiles;\n}\n\n}  // namespace kelvra::sim\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
