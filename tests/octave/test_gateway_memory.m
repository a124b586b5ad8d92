% Seed matrices too large for the machine end the call at once with a message naming inputs 2 and
% 3, before anything is acquired; a call that fits runs as before. Run under an address-space
% limit, so that a call that does try to acquire its storage fails instead of exhausting the host.
1;

function kib = status_kib(field)
  s = fileread('/proc/self/status');
  kib = str2double(regexp(s, [field ':\s*(\d+)'], 'tokens', 'once'){1});
end

function main()
  here = fileparts(which('test_gateway_memory'));
  addpath(fullfile(here, '..', '..', 'examples'));
  ex = load_gateway_example();
  f = @(s) gateway(ex.pval, s, s, ex.data, ex.endog, ex.observed, ex.errlist, ex.neq, ex.nlag, ex.nlead, ...
                   ex.npresample);
  value_only = f(zeros(0, 16));

  % 1e5 seed rows: some 2e16 bytes of H companions and work storage.
  seeds = zeros(1e5, 16);
  resident_before = status_kib('VmRSS');
  tic;
  try
    l = f(seeds);
    error('a call with 1e5 seed rows returned');
  catch err
    seconds = toc;
    msg = err.message;
  end
  grown_kib = status_kib('VmHWM') - max(resident_before, 0);
  cr = char(13);
  pattern = ['In MEXFUNCTION: inputs 2 and 3 \(pvald0, pvald\) have too many rows for this machine: ' ...
             'the call needs (\d+) bytes and (\d+) are available' cr '$'];
  figures = regexp(msg, pattern, 'tokens', 'once');
  assert(~isempty(figures), 'unexpected message "%s"', msg);
  needed = str2double(figures{1});
  available = str2double(figures{2});
  % H alone needs 96 x 288 doubles for each of the (1 + 1e5)^2 members.
  assert(needed >= 96 * 288 * 8 * (1 + 1e5)^2 && needed > available, 'needs %g, available %g', needed, available);
  assert(available < 2^40, 'no memory limit seen: %g bytes available', available);
  assert(seconds < 5, 'the refusal took %.1f s', seconds);
  assert(grown_kib < 100 * 1024, 'the process grew by %d KiB', grown_kib);

  % Two seed rows fit: the value is that of the value-only call, the derivatives have their shapes.
  [l, g, h] = f(eye(16)(1:2, :));
  assert(l == value_only && isequal(size(g), [2 1]) && isequal(size(h), [2 2]) && all(isfinite([g(:); h(:)])));
  printf('gateway memory bound: %g bytes needed, %g available, refused in %.3f s\n', needed, available, seconds);
end

try, main(); catch err, fprintf(2, '%s\n', err.message); rethrow(err); end
