import { useEffect, useState } from 'preact/hooks';

// The time now, renewed every `everyMillis` while the component is shown.
export function useNow(everyMillis: number): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), everyMillis);
    return () => clearInterval(timer);
  }, [everyMillis]);
  return now;
}
