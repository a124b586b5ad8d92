% Seed matrices too large for the machine end the call at once with a message naming inputs 2 and
% 3, before anything is acquired; a call that fits runs as before. Run under an address-space
% limit, so that a call that does try to acquire its storage fails instead of exhausting the host.
1;

function kib = status_kib(field)
  s = fileread('/proc/self/status');
  kib = str2double(regexp(s, [field ':\s*(\d+)'], 'tokens', 'once'){1});
end

% The soft limit of the process's address space, Inf without one.
function bytes = address_space_limit()
  s = fileread('/proc/self/limits');
  bytes = str2double(regexp(s, 'Max address space\s+(\S+)', 'tokens', 'once'){1});
  if isnan(bytes)
    bytes = Inf;
  end
end

function main()
  limit = address_space_limit();
  assert(isfinite(limit), 'run this test under an address-space limit (prlimit --as)');
  here = fileparts(which('test_gateway_memory'));
  addpath(fullfile(here, '..', '..', 'examples'));
  ex = load_gateway_example();
  f = @(s) gateway(ex.pval, s, s, ex.data, ex.endog, ex.observed, ex.errlist, ex.neq, ex.nlag, ex.nlead, ...
                   ex.npresample);
  value_only = f(zeros(0, 16));
  cr = char(13);
  pattern = ['In MEXFUNCTION: inputs 2 and 3 \(pvald0, pvald\) have too many rows for this machine: ' ...
             'the call needs at least (\d+) bytes and (\d+) are available' cr '$'];

  % 2,000 seed rows ask for some 6e12 bytes, 1e5 rows for some 2e16.
  for rows = [2000, 1e5]
    seeds = zeros(rows, 16);
    resident_before = status_kib('VmRSS');
    tic;
    try
      l = f(seeds);
      error('a call with %d seed rows returned', rows);
    catch err
      seconds = toc;
      msg = err.message;
    end
    grown_kib = status_kib('VmHWM') - resident_before;
    figures = regexp(msg, pattern, 'tokens', 'once');
    assert(~isempty(figures), 'unexpected message "%s"', msg);
    needed = str2double(figures{1});
    available = str2double(figures{2});
    % A call of k seed rows holds about 1.15 MB for each of the (1 + k)^2 members of its quadruples
    % (measured with 16 rows): H alone takes 96 x 288 doubles of them. The figure named, what every
    % call holds whatever its data, is within 5% short of that and not beyond it.
    per_member = needed / (1 + rows)^2;
    assert(per_member >= 1.09e6 && per_member <= 1.15e6, 'needs %g bytes per member', per_member);
    assert(needed > available, 'needs %g, available %g', needed, available);
    assert(available < limit, 'the address-space limit of %g bytes not seen: %g available', limit, available);
    assert(seconds < 5, 'the refusal took %.1f s', seconds);
    assert(grown_kib < 100 * 1024, 'the process grew by %d KiB', grown_kib);
    printf('gateway memory bound, %d rows: %g bytes needed, %g available, refused in %.3f s\n', rows, needed, ...
           available, seconds);
  end

  % Data of more rows than there are endogenous names end the call at the name checks: the
  % filter's storage for 3,000 observed variables is never asked for.
  try
    l = gateway(ex.pval, eye(16), eye(16), zeros(3000, 1), ex.endog, ex.observed, ex.errlist, ex.neq, ex.nlag, ...
                ex.nlead, ex.npresample);
    error('a call with 3000 observed variables returned');
  catch err
    want = ['In MEXFUNCTION: input 6 (observed names) must have one column per row of the data' cr];
    assert(numel(err.message) >= numel(want) && strcmp(err.message(end - numel(want) + 1:end), want), ...
           'unexpected message "%s"', err.message);
  end

  % Two seed rows fit: the value is that of the value-only call, the derivatives have their shapes.
  [l, g, h] = f(eye(16)(1:2, :));
  assert(l == value_only && isequal(size(g), [2 1]) && isequal(size(h), [2 2]) && all(isfinite([g(:); h(:)])));
end

try, main(); catch err, fprintf(2, '%s\n', err.message); rethrow(err); end
