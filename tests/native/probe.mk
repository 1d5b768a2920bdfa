# Probe libraries: a library's objects plus probe.cpp, linked as the library
# itself is (symbolic binding) but without its version script, so that the
# probe's extra routines are visible.  Used with the package's generated
# Makevars and R's Makeconf:
#   make -f Makevars -f probe.mk -f $(R_HOME)/etc/Makeconf [-f extra.mk] probes
# where an optional last makefile may append to PKG_CXXFLAGS and LDFLAGS
# (the sanitizer run does).

probes: kestrel_probe.so harrier_probe.so

probe_kestrel.o: probe.cpp
	$(CXX) $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) -DICF_PROBE_KESTREL -c probe.cpp -o $@

probe_harrier.o: probe.cpp
	$(CXX) $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) -c probe.cpp -o $@

kestrel_probe.so: $(COMMON) $(KESTREL) probe_kestrel.o
	$(SHLIB_CXXLD) $(SHLIB_CXXLDFLAGS) $(LDFLAGS) -o $@ $(COMMON) $(KESTREL) probe_kestrel.o $(ICF_LDFLAGS) -pthread $(PKG_LIBS) $(SHLIB_LIBADD) $(LIBR) $(LIBS)

harrier_probe.so: $(COMMON) $(HARRIER) probe_harrier.o
	$(SHLIB_CXXLD) $(SHLIB_CXXLDFLAGS) $(LDFLAGS) -o $@ $(COMMON) $(HARRIER) probe_harrier.o $(ICF_LDFLAGS) -pthread $(PKG_LIBS) $(SHLIB_LIBADD) $(LIBR) $(LIBS)

.PHONY: probes
