library(testthat)
library(icfrail)

test_check("icfrail")
