# Holds the ports of the remote cache's tests that no server answers on, all
# on 127.0.0.1, and prints their numbers, one a line:
# - stuck: a socket that listens with a backlog of one, already taken by a
#   connection of its own and never accepted; the kernel drops every further
#   connection attempt, so that connecting hangs;
# - silent: a socket that listens and never accepts; connections are made
#   (the kernel completes them), requests are taken in and never answered;
# - closed: a port that was free a moment ago, where nothing listens.
# Then sleeps until it is killed, or at most four hours.
use strict;
use warnings;
use Socket;

my $loopback = inet_aton("127.0.0.1");

sub listening {
  my ($backlog) = @_;
  socket(my $s, PF_INET, SOCK_STREAM, 0) or die "socket: $!";
  bind($s, pack_sockaddr_in(0, $loopback)) or die "bind: $!";
  listen($s, $backlog) or die "listen: $!";
  return $s;
}

sub port { return (unpack_sockaddr_in(getsockname($_[0])))[0]; }

my $stuck = listening(0);
socket(my $filler, PF_INET, SOCK_STREAM, 0) or die "socket: $!";
connect($filler, pack_sockaddr_in(port($stuck), $loopback)) or die "connect: $!";
my $silent = listening(64);
my $closed = port(listening(1));

$| = 1;
print port($stuck), "\n", port($silent), "\n", $closed, "\n";
close STDOUT;
sleep 4 * 3600;
