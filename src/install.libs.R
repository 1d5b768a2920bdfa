# The package's compiled code is two libraries, not one named after the
# package: install both into libs/.
libs <- paste0(c("kestrel", "harrier"), SHLIB_EXT)
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
missing <- libs[!file.exists(libs)]
if (length(missing))
  stop("not built: ", paste(missing, collapse = ", "))
file.copy(libs, dest, overwrite = TRUE)
