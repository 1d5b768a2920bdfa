# Set-up, demonstration and checks of the icfrail package.
#
#   make demo       install what the package needs, install it with its
#                   vignette, run the demo
#   make check      the same set-up, then the whole test suite
#   make install    a quick install without the vignette (for development)
#   make sanitize   the test suite with ASan/UBSan-instrumented libraries
#   make rcheck     R CMD build and R CMD check --as-cran
#
# ICFRAIL_LIB=dir installs into (and tests from) that library instead of
# R's default one.

R ?= R
RSCRIPT ?= Rscript

# Debian packages the tests and the demo need.
DEB_PKGS = r-cran-coda r-cran-future r-cran-future.apply r-cran-loo \
           r-cran-posterior r-cran-progressr r-cran-generics r-cran-nlme \
           r-cran-rstantools r-cran-parallelly r-cran-future.batchtools \
           r-cran-withr r-cran-bayesplot r-cran-ggplot2 r-cran-broom \
           r-cran-knitr r-cran-rmarkdown pandoc \
           r-cran-rcppeigen r-cran-foreach r-cran-doparallel
# CRAN packages with no Debian package: the vignette sets coxme's estimate
# of the kidney data's frailty sd beside the fits'; the tests set icenReg's
# Weibull fit beside the model without frailty (its dependencies with a
# Debian package are in DEB_PKGS).
CRAN_PKGS = coxme icenReg
CRAN_REPO ?= https://cloud.r-project.org
# and those R CMD check needs besides (checkbashisms, qpdf for the vignette).
DEB_CHECK_PKGS = devscripts qpdf

NPROC := $(shell nproc 2>/dev/null || echo 2)
INSTALL_LIB = $(if $(ICFRAIL_LIB),-l "$(ICFRAIL_LIB)")

.PHONY: help deps check-deps install install-built demo check sanitize rcheck clean

help:
	@sed -n '3,10s/^# \{0,1\}//p' Makefile

# Installs the missing ones of a list of Debian packages; apt-get update runs
# only when something is missing.
define apt_missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' "$$p" 2>/dev/null | \
	    grep -q '^install ok installed$$' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if ! command -v apt-get > /dev/null 2>&1; then \
	    echo "deps: no apt-get; install these by hand:$$missing" >&2; exit 1; \
	  fi; \
	  sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
	  echo "deps: installing$$missing"; \
	  $$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq > /dev/null && \
	  $$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
	    --no-install-recommends $$missing > /dev/null || exit 1; \
	fi
endef

deps:
	$(call apt_missing,$(DEB_PKGS))
	@$(RSCRIPT) -e 'p <- strsplit("$(CRAN_PKGS)", " ")[[1]]; p <- p[!vapply(p, requireNamespace, NA, quietly = TRUE)]; if (length(p)) { cat("deps: installing from CRAN:", p, "\n"); install.packages(p, repos = "$(CRAN_REPO)", quiet = TRUE); if (!all(vapply(p, requireNamespace, NA, quietly = TRUE))) stop("could not install ", paste(p, collapse = " ")) }'

# R CMD check runs checkbashisms on configure and cleanup.
check-deps:
	$(call apt_missing,$(DEB_CHECK_PKGS))

# Builds in src/ and removes the objects afterwards, so that nothing stale is
# left for a later build (a copy of the tree, or R CMD build).
install:
	@./cleanup
	@if [ -n "$(ICFRAIL_LIB)" ]; then mkdir -p "$(ICFRAIL_LIB)"; fi
	MAKEFLAGS=-j$(NPROC) $(R) CMD INSTALL --no-multiarch $(INSTALL_LIB) . || { ./cleanup; exit 1; }
	@./cleanup

# The package as users get it: R CMD build runs the vignette into the
# tarball, and installing the tarball installs it, so that
# vignette("icfrail") opens it.  The build happens in a temporary folder.
install-built:
	@if [ -n "$(ICFRAIL_LIB)" ]; then mkdir -p "$(ICFRAIL_LIB)"; fi
	@work=$$(mktemp -d "$${TMPDIR:-/tmp}/icfrail-build.XXXXXX") && \
	  root=$$(pwd) && \
	  (cd "$$work" && $(R) CMD build --no-manual "$$root" > build.log 2>&1 || \
	     { cat build.log; exit 1; }) && \
	  MAKEFLAGS=-j$(NPROC) $(R) CMD INSTALL --no-multiarch $(INSTALL_LIB) \
	    "$$work"/icfrail_*.tar.gz; status=$$?; rm -rf "$$work"; exit $$status

R_WITH_LIB = $(if $(ICFRAIL_LIB),R_LIBS="$(ICFRAIL_LIB)$${R_LIBS:+:$$R_LIBS}")

demo: deps install-built
	$(R_WITH_LIB) $(RSCRIPT) inst/scripts/demo.R
	@$(R_WITH_LIB) $(RSCRIPT) -e 'v <- utils::vignette("icfrail", package = "icfrail"); if (!inherits(v, "vignette") || !isTRUE(nzchar(v$$PDF))) stop("the vignette is not installed"); cat("vignette(\"icfrail\") is installed\n")'

check: deps install-built
	@ICFRAIL_VIGNETTE_BUILT=true bash tests/run-suite.sh

sanitize: deps
	@bash tests/sanitize.sh

rcheck: deps check-deps
	@bash tests/rcheck.sh

clean:
	./cleanup
	rm -rf icfrail.Rcheck icfrail_*.tar.gz
