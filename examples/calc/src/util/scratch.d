// Work in progress, left out of the build by the configuration (excludedfiles).
module util.scratch;

this does not compile yet
